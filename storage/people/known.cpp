// Which people the user actually knows, decided from evidence (one-to-one
// threads, engagement in shared threads, chat loops, confirmed facts,
// contacts and meeting rosters) and cached for 300 s; the summaries of
// people with their grouped facts.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_names.h"
#include "core/capture_rules.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/people/caches.h"
#include "storage/people/facts_inner.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using namespace facts_detail;
using held::column_texts;

namespace {

constexpr int64_t kKnownFreshSeconds = 299;

// Every row of a query, handed to `map`; a failing query gives what it
// read so far.
template <class Map>
void each_row(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind, Map map) {
  auto st = sql::prepare(conn, text);
  if (!st) return;
  if (bind) bind(*st);
  while (st->step() == SQLITE_ROW) map(*st);
}

std::function<void(sql::Stmt&)> first_is(std::string_view id) {
  return [id](sql::Stmt& s) { s.bind(1, id); };
}

// The names in a meeting's roster: a JSON array of strings, else the text
// split at commas and line breaks.
std::vector<std::string> roster_names(const std::string& participants) {
  std::vector<std::string> out;
  if (auto parsed = jsonx::parse_strict(participants);
      parsed && parsed->is_array() && std::ranges::all_of(*parsed, [](const auto& v) { return v.is_string(); })) {
    for (const auto& v : *parsed) out.push_back(v.get<std::string>());
    return out;
  }
  std::string piece;
  for (char c : participants) {
    if (c == ',' || c == '\n') {
      out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  out.push_back(std::move(piece));
  return out;
}

std::string thread_key(std::string_view app, std::string_view title) {
  std::string key(app);
  key.push_back('\x1f');
  key += title;
  return key;
}

std::set<std::string> compute_known(sqlite3* conn) {
  std::set<std::string> known;
  std::set<std::string> pending;

  // Threads the person wrote in, and what kind of thread each is.
  each_row(conn,
           "SELECT m.person_id, c.app_name, COALESCE(c.url, ''), c.title, c.is_group, "
           "EXISTS (SELECT 1 FROM messages o WHERE o.conversation_id = c.id AND o.direction = 'outgoing'), "
           "EXISTS (SELECT 1 FROM person_aliases a WHERE a.person_id = m.person_id "
           "AND a.raw_name = c.title COLLATE NOCASE) "
           "FROM (SELECT DISTINCT person_id, conversation_id FROM messages "
           "WHERE direction != 'outgoing' AND person_id IS NOT NULL) m "
           "JOIN conversations c ON c.id = m.conversation_id WHERE c.is_business = 0",
           {}, [&](const sql::Stmt& st) {
             auto person = text_col(st, 0), app = text_col(st, 1), url = text_col(st, 2), title = text_col(st, 3);
             if (!person || !app || !url || !title) return;
             const int kind = chat_source_kind(*app, *url);
             if (kind == 2) return;
             const bool group_unknown = st.is_null(4);
             const bool is_group = !group_unknown && st.int64(4) != 0;
             const bool has_outgoing = st.int64(5) != 0;
             const bool titled_as_them = st.int64(6) != 0;
             if (is_group || (group_unknown && !titled_as_them)) {
               pending.insert(thread_key(*app, *title));
               return;
             }
             // A direct-message page counts once the user has written there.
             if (kind == 1 && !has_outgoing) return;
             known.insert(*person);
           });

  // In shared threads, only people who engaged with the user.
  if (!pending.empty())
    each_row(conn,
             "SELECT DISTINCT m.person_id, c.app_name, c.title FROM messages m "
             "JOIN conversations c ON c.id = m.conversation_id "
             "WHERE m.direction != 'outgoing' AND m.person_id IS NOT NULL AND c.is_business = 0 AND ("
             "m.mentions_me = 1 "
             "OR (length(COALESCE(m.reply_to_text, '')) >= 4 AND EXISTS (SELECT 1 FROM messages o "
             "WHERE o.conversation_id = m.conversation_id AND o.direction = 'outgoing' "
             "AND instr(o.text, substr(m.reply_to_text, 1, 40)) > 0)) "
             "OR EXISTS (SELECT 1 FROM messages o WHERE o.conversation_id = m.conversation_id "
             "AND o.direction = 'outgoing' AND length(COALESCE(o.reply_to_text, '')) >= 4 "
             "AND instr(m.text, substr(o.reply_to_text, 1, 40)) > 0))",
             {}, [&](const sql::Stmt& st) {
               auto person = text_col(st, 0), app = text_col(st, 1), title = text_col(st, 2);
               if (person && app && title && pending.contains(thread_key(*app, *title))) known.insert(*person);
             });

  each_row(conn,
           "SELECT DISTINCT person_id, source_app_name FROM tasks WHERE person_id IS NOT NULL "
           "AND status != 'dismissed'",
           {}, [&](const sql::Stmt& st) {
             auto person = text_col(st, 0), app = text_col(st, 1);
             if (person && app && chat_source_kind(*app, "") == 0) known.insert(*person);
           });

  for (auto& id : column_texts(conn, "SELECT DISTINCT person_id FROM person_facts WHERE confidence = 'user_confirmed'"))
    known.insert(std::move(id));

  // Contacts and meeting participants, matched by a whole name.
  std::map<std::string, std::vector<std::string>, std::less<>> by_name;
  auto index = [&](const sql::Stmt& st) {
    auto id = text_col(st, 0), name = text_col(st, 1);
    if (!id || !name) return;
    std::string key = text::to_lower(text::trim(*name));
    if (text::char_count(key) < 2) return;
    by_name[key].push_back(*id);
  };
  each_row(conn, "SELECT id, display_name FROM people", {}, index);
  each_row(conn, "SELECT person_id, raw_name FROM person_aliases", {}, index);
  auto match = [&](std::string_view name) {
    if (auto it = by_name.find(text::to_lower(text::trim(name))); it != by_name.end())
      known.insert(it->second.begin(), it->second.end());
  };
  for (const auto& name : column_texts(conn, "SELECT name FROM google_contacts WHERE name IS NOT NULL")) match(name);
  for (const auto& roster :
       column_texts(conn, "SELECT participants FROM meeting_notes WHERE participants IS NOT NULL AND participants != ''"))
    for (const auto& name : roster_names(roster)) match(name);

  for (const auto& id : column_texts(conn, "SELECT id FROM people WHERE kind IN ('brand', 'group', 'handle')"))
    known.erase(id);
  return known;
}

int confidence_rank(std::string_view c) {
  if (c == "user_confirmed") return 2;
  if (c == "confirmed") return 1;
  return 0;
}

nlohmann::ordered_json pair_json(const std::pair<std::string, std::string>& p) {
  return nlohmann::ordered_json::array({p.first, p.second});
}

}  // namespace

int chat_source_kind(std::string_view app_name, std::string_view address) {
  const std::string u = capture::ascii_lower(text::trim(address));
  if (!u.empty()) {
    std::string_view rest = u;
    if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    static constexpr std::array<std::string_view, 5> kDirectMessages = {
        "linkedin.com/messaging", "x.com/messages", "x.com/i/chat", "twitter.com/messages", "instagram.com/direct"};
    for (auto page : kDirectMessages)
      if (rest.starts_with(page)) return 1;
    static constexpr std::array<std::string_view, 8> kChatHosts = {
        "web.whatsapp.com", "slack.com",     "teams.microsoft.com", "teams.live.com",
        "discord.com",      "messenger.com", "web.telegram.org",    "chat.google.com"};
    for (auto site : kChatHosts)
      if (host_is_or_under(host, site)) return 0;
    if (is_browser_app(app_name)) return 2;
  }
  static constexpr std::array<std::string_view, 12> kChatApps = {
      "WhatsApp", "WhatsApp Web", "Messages",    "Telegram", "Signal", "Slack", "Microsoft Teams",
      "Discord",  "Messenger",    "Google Chat", "zoom.us",  "Zoom"};
  return app_names::among(text::trim(clean_name(app_name)), kChatApps) ? 0 : 2;
}

namespace held {

std::set<std::string> known_person_ids(const Storage& store, sqlite3* conn) {
  auto& caches = people_caches(store);
  // Held for the whole computation, so concurrent callers wait for one.
  std::lock_guard lock(caches.known_mutex);
  const int64_t now = vclock::get().mono_ns();
  if (caches.known_at_ns && (now - *caches.known_at_ns) / 1'000'000'000 <= kKnownFreshSeconds) return caches.known;
  caches.known = compute_known(conn);
  caches.known_at_ns = now;
  return caches.known;
}

}  // namespace held

void clear_known_people_cache(const Storage& store) {
  auto& caches = people_caches(store);
  std::lock_guard lock(caches.known_mutex);
  caches.known_at_ns.reset();
  caches.known.clear();
}

std::vector<FactCandidate> fact_candidates_for_conn(sqlite3* conn, std::string_view person_id,
                                                    std::string_view fact_type) {
  struct Row {
    int64_t id;
    std::string value, canonical, confidence;
    int64_t observations;
  };
  std::vector<Row> rows;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, value, coalesce(canonical_value, value), confidence, observation_count "
                           "FROM person_facts WHERE person_id = ?1 AND fact_type = ?2 AND " +
                               current_fact(3) +
                               " ORDER BY CASE confidence WHEN 'user_confirmed' THEN 0 WHEN 'confirmed' THEN 1 "
                               "ELSE 2 END, observation_count DESC, last_seen_at DESC");
    if (!st) return {};
    person_type_at(person_id, fact_type, now_ms_checked())(*st);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      Row row{r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4)};
      if (r.ok) rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return {};
  }

  std::vector<std::string> keys;
  std::vector<FactCandidate> groups;
  for (const auto& f : rows) {
    std::vector<FactObservation> evidence;
    each_row(conn, "SELECT app_name, excerpt, seen_at FROM person_fact_observations WHERE fact_id = ?1 "
                   "ORDER BY seen_at DESC",
             [&](sql::Stmt& s) { s.bind(1, f.id); }, [&](const sql::Stmt& st) {
               evidence.push_back({text_col(st, 0), text_col(st, 1), int_col(st, 2).value_or(0)});
             });
    std::string shown = f.confidence == "user_confirmed" ? f.value : text::trim(f.canonical);
    std::string key = text::to_lower(text::trim(f.canonical));
    auto at = std::ranges::find(keys, key);
    if (at == keys.end()) {
      keys.push_back(std::move(key));
      groups.push_back({std::move(shown), f.confidence, f.observations, std::move(evidence)});
      continue;
    }
    auto& g = groups[static_cast<size_t>(at - keys.begin())];
    if (confidence_rank(f.confidence) > confidence_rank(g.confidence)) {
      g.value = std::move(shown);
      g.confidence = f.confidence;
    }
    g.observation_count = std::max(g.observation_count, f.observations);
    g.evidence.insert(g.evidence.end(), evidence.begin(), evidence.end());
  }

  for (auto& g : groups) {
    std::ranges::stable_sort(g.evidence, std::greater<>{}, &FactObservation::seen_at);
    std::set<std::string> seen;
    std::erase_if(g.evidence, [&](const FactObservation& o) {
      return !seen.insert(text::to_lower(text::trim(o.excerpt.value_or("")))).second;
    });
    g.observation_count = std::max(g.observation_count, static_cast<int64_t>(g.evidence.size()));
  }
  if (fact_type == "relation" &&
      std::ranges::any_of(groups, [](const FactCandidate& g) { return g.confidence == "user_confirmed"; }))
    std::erase_if(groups, [](const FactCandidate& g) { return g.confidence == "tentative"; });
  return groups;
}

std::vector<PersonSummary> list_people_for_review(const Storage& store) {
  std::vector<PersonSummary> out;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), "SELECT id, display_name FROM people ORDER BY display_name COLLATE NOCASE");
    if (!st) return out;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto id = text_col(*st, 0), name = text_col(*st, 1);
      if (!id || !name) continue;
      PersonSummary p;
      p.person_id = std::move(*id);
      p.display_name = std::move(*name);
      out.push_back(std::move(p));
    }
    if (rc != SQLITE_DONE) return {};
  }
  // Each person's details under a hold of their own: with a thousand
  // people one hold for all of them kept captures waiting for seconds.
  for (auto& p : out) {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    const std::string& id = p.person_id;
    p.relations = fact_candidates_for_conn(conn, id, "relation");
    for (auto& type : fact_types_for_conn(conn, id)) {
      auto values = fact_candidates_for_conn(conn, id, type);
      p.other_facts.emplace_back(std::move(type), std::move(values));
    }
    p.context_blurb = held::person_context_line(conn, id);
    each_row(conn, "SELECT app_name, raw_name FROM person_aliases WHERE person_id = ?1 ORDER BY app_name", first_is(id),
             [&](const sql::Stmt& st) {
               auto app = text_col(st, 0), raw = text_col(st, 1);
               if (app && raw) p.aliases.emplace_back(*app, *raw);
             });
    each_row(conn,
             "SELECT MAX(t) FROM (SELECT updated_at AS t FROM tasks WHERE person_id = ?1 "
             "UNION ALL SELECT ts_utc FROM messages WHERE person_id = ?1)",
             first_is(id), [&](const sql::Stmt& st) { p.last_interaction_ts = int_col(st, 0); });
    each_row(conn,
             "SELECT COUNT(*) FROM (SELECT DISTINCT conversation_id, ts_utc / 86400000 FROM messages "
             "WHERE person_id = ?1)",
             first_is(id), [&](const sql::Stmt& st) { p.conversation_count = int_col(st, 0).value_or(0); });
    p.relation_conflict = fact_conflict_for_conn(conn, id, "relation");
  }
  for (auto& p : out)
    for (const auto& other : out)
      if (other.person_id != p.person_id && resolution::same_person(other.display_name, p.display_name))
        p.possible_duplicates.emplace_back(other.person_id, other.display_name);
  return out;
}

std::vector<PersonSummary> list_people_you_know(const Storage& store) {
  std::set<std::string> known;
  {
    auto guard = db_lock::lock(store.db());
    known = held::known_person_ids(store, guard.conn());
  }
  auto all = list_people_for_review(store);
  std::erase_if(all, [&](const PersonSummary& p) { return !known.contains(p.person_id); });
  return all;
}

KnownPeopleStep known_people_after(const Storage& store, std::string_view after_name, std::string_view after_id,
                                   int64_t batch) {
  KnownPeopleStep out;
  auto guard = db_lock::lock(store.db());
  const auto known = held::known_person_ids(store, guard.conn());
  int64_t seen = 0;
  each_row(guard.conn(),
           "SELECT id, display_name FROM people WHERE ?1 = '' AND ?2 = '' OR display_name > ?1 COLLATE NOCASE "
           "OR (display_name = ?1 COLLATE NOCASE AND id > ?2) ORDER BY display_name COLLATE NOCASE, id LIMIT ?3",
           [&](sql::Stmt& s) {
             s.bind(1, after_name);
             s.bind(2, after_id);
             s.bind(3, std::max<int64_t>(batch, 1));
           },
           [&](const sql::Stmt& st) {
             auto id = text_col(st, 0), name = text_col(st, 1);
             ++seen;
             if (!id || !name) return;
             out.last_id = *id;
             out.last_name = *name;
             if (known.contains(*id)) out.known.emplace_back(std::move(*id), std::move(*name));
           });
  out.done = seen < std::max<int64_t>(batch, 1);
  return out;
}

nlohmann::ordered_json fact_candidate_json(const FactCandidate& c) {
  nlohmann::ordered_json evidence = nlohmann::ordered_json::array();
  for (const auto& o : c.evidence) {
    nlohmann::ordered_json e;
    e["app_name"] = o.app_name ? nlohmann::ordered_json(*o.app_name) : nullptr;
    e["excerpt"] = o.excerpt ? nlohmann::ordered_json(*o.excerpt) : nullptr;
    e["seen_at"] = o.seen_at;
    evidence.push_back(std::move(e));
  }
  nlohmann::ordered_json j;
  j["value"] = c.value;
  j["confidence"] = c.confidence;
  j["observation_count"] = c.observation_count;
  j["evidence"] = std::move(evidence);
  return j;
}

nlohmann::ordered_json person_summary_json(const PersonSummary& p) {
  auto candidates = [](const std::vector<FactCandidate>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& c : list) a.push_back(fact_candidate_json(c));
    return a;
  };
  auto pairs = [](const std::vector<std::pair<std::string, std::string>>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& x : list) a.push_back(pair_json(x));
    return a;
  };
  nlohmann::ordered_json other = nlohmann::ordered_json::array();
  for (const auto& [type, list] : p.other_facts) other.push_back(nlohmann::ordered_json::array({type, candidates(list)}));
  nlohmann::ordered_json j;
  j["person_id"] = p.person_id;
  j["display_name"] = p.display_name;
  j["relations"] = candidates(p.relations);
  j["other_facts"] = std::move(other);
  j["context_blurb"] = p.context_blurb ? nlohmann::ordered_json(*p.context_blurb) : nullptr;
  j["aliases"] = pairs(p.aliases);
  j["last_interaction_ts"] = p.last_interaction_ts ? nlohmann::ordered_json(*p.last_interaction_ts) : nullptr;
  j["relation_conflict"] = p.relation_conflict;
  j["possible_duplicates"] = pairs(p.possible_duplicates);
  j["conversation_count"] = p.conversation_count;
  return j;
}

}  // namespace storage
