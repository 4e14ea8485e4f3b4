// Data repairs run by the schema sequence between its statements: records
// that earlier versions wrote wrongly, and columns added later.
#include "storage/repairs/repairs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

// Every repair but the fatal fixes drops a failed statement and goes on.
using held::run_ignoring;

std::vector<std::string> texts(sqlite3* conn, std::string_view text) { return held::column_texts(conn, text); }

int64_t wall_now_ms() {
  int64_t now = vclock::get().now_ms();
  if (now < 0) vfatal::fatal("system clock before UNIX epoch");
  return now;
}

bool has_row(sqlite3* conn, std::string_view text) {
  auto st = sql::prepare(conn, text);
  return st && st->step() == SQLITE_ROW;
}

// 1. When each entity's current status began, from its version history.
void backfill_status_since(sqlite3* conn) {
  if (has_row(conn, "SELECT 1 FROM settings WHERE key = 'status_since_backfill_v2'")) return;
  run_ignoring(conn,
               "UPDATE world_entities SET status_since = COALESCE(\n"
               "  (SELECT MIN(v.held_from) FROM world_entity_versions v\n"
               "    WHERE v.name = world_entities.name COLLATE NOCASE AND v.kind = world_entities.kind\n"
               "      AND IFNULL(v.status, '') = IFNULL(world_entities.status, '')\n"
               "      AND v.replaced_at >= COALESCE(\n"
               "        (SELECT MAX(d.replaced_at) FROM world_entity_versions d\n"
               "          WHERE d.name = world_entities.name COLLATE NOCASE AND d.kind = world_entities.kind\n"
               "            AND IFNULL(d.status, '') <> IFNULL(world_entities.status, '')), 0)),\n"
               "  updated_at)\n"
               "WHERE status IS NOT NULL");
  run_ignoring(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES ('status_since_backfill_v2', '1')");
}

// 2. Open loops without a person get the one the loop store finds.
void people_of_open_loops(sqlite3* conn) {
  for (const auto& id : texts(conn, "SELECT id FROM tasks WHERE status = 'open' AND person_id IS NULL")) {
    auto person = person_for_task(conn, id).first;
    if (!person) continue;
    run_ignoring(conn, "UPDATE tasks SET person_id = ?2 WHERE id = ?1", [&](sql::Stmt& s) {
      s.bind(1, id);
      s.bind(2, *person);
    });
  }
}

struct Alias {
  std::string person_id, app_name, raw_name;
};

std::vector<Alias> aliases(sqlite3* conn) {
  std::vector<Alias> out;
  auto st = sql::prepare(conn, "SELECT person_id, app_name, raw_name FROM person_aliases");
  if (!st) return out;
  while (st->step() == SQLITE_ROW) {
    auto p = st->text(0), a = st->text(1), r = st->text(2);
    if (p && a && r) out.push_back({*p, *a, *r});
  }
  return out;
}

// 3. Labels re-cleaned, aliases that name no real other person removed, and
// people left without any alias removed with their facts.
void people_cleanup(sqlite3* conn) {
  for (const auto& a : aliases(conn)) {
    std::string cleaned = clean_name(a.raw_name);
    if (cleaned.empty() || cleaned == a.raw_name) continue;
    run_ignoring(conn,
                 "UPDATE OR IGNORE person_aliases SET raw_name = ?3 WHERE person_id = ?1 AND app_name = ?2 AND "
                 "raw_name = ?4",
                 [&](sql::Stmt& s) {
                   s.bind(1, a.person_id);
                   s.bind(2, a.app_name);
                   s.bind(3, cleaned);
                   s.bind(4, a.raw_name);
                 });
    run_ignoring(conn, "UPDATE people SET display_name = ?2 WHERE id = ?1 AND display_name = ?3", [&](sql::Stmt& s) {
      s.bind(1, a.person_id);
      s.bind(2, cleaned);
      s.bind(3, a.raw_name);
    });
  }
  int64_t removed = 0;
  for (const auto& a : aliases(conn)) {
    bool invalid = !held::counts_as_person(conn, a.app_name, a.raw_name) ||
                   held::thread_group_flag(conn, a.app_name, a.raw_name) || is_browser_app(a.app_name);
    if (!invalid) continue;
    ++removed;
    run_ignoring(conn, "DELETE FROM person_aliases WHERE person_id = ?1 AND app_name = ?2 AND raw_name = ?3",
                 [&](sql::Stmt& s) {
                   s.bind(1, a.person_id);
                   s.bind(2, a.app_name);
                   s.bind(3, a.raw_name);
                 });
  }
  // A person whom facts, loops, turns or a card refer to is kept although
  // no alias names them any more: a label test that went wrong must not
  // take what is known about them.
  const char* kAliasless = "SELECT id FROM people WHERE id NOT IN (SELECT DISTINCT person_id FROM person_aliases)";
  const std::string kKnown =
      " AND (EXISTS (SELECT 1 FROM person_facts f WHERE f.person_id = people.id)"
      " OR EXISTS (SELECT 1 FROM tasks t WHERE t.person_id = people.id)"
      " OR EXISTS (SELECT 1 FROM session_turns s WHERE s.person_id = people.id)"
      " OR EXISTS (SELECT 1 FROM person_cards c WHERE c.person_id = people.id))";
  const auto kept = texts(conn, kAliasless + kKnown);
  if (!kept.empty())
    vlog::info("people", "cleanup: kept {} person(s) without an alias who have facts, loops, turns or a card",
               kept.size());
  auto orphans = texts(conn, kAliasless);
  std::erase_if(orphans, [&](const std::string& id) { return std::ranges::find(kept, id) != kept.end(); });
  for (const auto& id : orphans) {
    for (const char* stmt : {"UPDATE tasks SET person_id = NULL WHERE person_id = ?1",
                             "UPDATE messages SET person_id = NULL WHERE person_id = ?1",
                             "UPDATE world_entities SET person_id = NULL WHERE person_id = ?1",
                             "UPDATE world_events SET person_id = NULL WHERE person_id = ?1",
                             // These also point at the person under a foreign key, which would
                             // make the delete below fail and leave the person behind.
                             "UPDATE session_turns SET person_id = NULL WHERE person_id = ?1",
                             "UPDATE procedures SET person_id = NULL WHERE person_id = ?1",
                             "UPDATE portrait_traits SET person_id = NULL WHERE person_id = ?1",
                             "DELETE FROM person_fact_observations WHERE fact_id IN (SELECT id FROM person_facts WHERE "
                             "person_id = ?1)",
                             "DELETE FROM person_facts WHERE person_id = ?1", "DELETE FROM people WHERE id = ?1"})
      run_ignoring(conn, stmt, [&](sql::Stmt& s) { s.bind(1, id); });
  }
  if (removed > 0 || !orphans.empty())
    vlog::info("people", "cleanup: removed {} invalid alias(es), {} orphaned identity(ies)", removed, orphans.size());
}

// 4. Facts from before the observation ledger get one legacy observation
// each and are recounted.
void fact_ledger(sqlite3* conn) {
  auto done = sql::query_text(conn, "SELECT value FROM settings WHERE key = 'fact_observations_backfill'");
  if (done && *done == "1") return;
  struct Fact {
    int64_t id;
    std::optional<std::string> app, excerpt;
    int64_t last_seen;
  };
  std::vector<Fact> facts;
  if (auto st = sql::prepare(conn,
                             "SELECT id, app_name, source_excerpt, last_seen_at FROM person_facts f "
                             "WHERE confidence != 'user_confirmed' AND NOT EXISTS "
                             "(SELECT 1 FROM person_fact_observations o WHERE o.fact_id = f.id)")) {
    while (st->step() == SQLITE_ROW) facts.push_back({st->int64(0), st->text(1), st->text(2), st->int64(3)});
  }
  for (const auto& f : facts) {
    run_ignoring(conn,
                 "INSERT OR IGNORE INTO person_fact_observations (fact_id, conversation_id, app_name, excerpt, seen_at) "
                 "VALUES (?1, 'legacy', ?2, ?3, ?4)",
                 [&](sql::Stmt& s) {
                   s.bind(1, f.id);
                   f.app ? s.bind(2, *f.app) : s.bind_null(2);
                   f.excerpt ? s.bind(3, *f.excerpt) : s.bind_null(3);
                   s.bind(4, f.last_seen);
                 });
    held::recount_fact(conn, f.id);
  }
  run_ignoring(conn,
               "INSERT INTO settings (key, value) VALUES ('fact_observations_backfill', '1') "
               "ON CONFLICT(key) DO UPDATE SET value = '1'");
  if (!facts.empty()) vlog::info("people", "fact ledger: {} legacy fact(s) re-based on real observations", facts.size());
}

double overlap(const std::set<std::string>& a, const std::set<std::string>& b) {
  size_t shared = 0;
  for (const auto& w : a) shared += b.count(w);
  double ra = a.empty() ? 0 : static_cast<double>(shared) / static_cast<double>(a.size());
  double rb = b.empty() ? 0 : static_cast<double>(shared) / static_cast<double>(b.size());
  return std::max(ra, rb);
}

// 5. A loop linked as continuing another keeps the link only with its own
// reasoning or enough shared content words.
void thread_repair(sqlite3* conn) {
  constexpr std::string_view kKey = "task_threads_repaired_v1";
  if (auto st = sql::prepare(conn, "SELECT value FROM settings WHERE key = ?1")) {
    st->bind(1, kKey);
    if (st->step() == SQLITE_ROW && st->text(0) == "true") return;
  }
  struct Link {
    std::string id;
    std::optional<std::string> snippet, reasoning, prior_snippet;
  };
  std::vector<Link> links;
  if (auto st = sql::prepare(conn,
                             "SELECT t.id, t.source_snippet, t.reasoning, prior.source_snippet FROM tasks t "
                             "JOIN tasks prior ON prior.id = t.continues_task_id WHERE t.continues_task_id IS NOT NULL")) {
    while (st->step() == SQLITE_ROW) links.push_back({st->text(0).value_or(""), st->text(1), st->text(2), st->text(3)});
  }
  int64_t cleared = 0;
  for (const auto& l : links) {
    std::string snippet = l.snippet.value_or("");
    if (l.reasoning && text::trim(*l.reasoning) != text::trim(snippet)) continue;
    if (overlap(content_words(snippet), content_words(l.prior_snippet.value_or(""))) >= 0.6) continue;
    auto st = sql::prepare(conn, "UPDATE tasks SET continues_task_id = NULL WHERE id = ?1");
    Result<void> r = st ? (st->bind(1, l.id), st->run()) : Result<void>(Unexpected(st.error()));
    if (r)
      ++cleared;
    else
      std::fprintf(stderr, "%s\n",
                   vlog::one_line(fmt::format("[storage] thread repair: could not clear link on {}: {}", l.id, r.error()))
                       .c_str());
  }
  auto st = sql::prepare(conn,
                         "INSERT INTO settings (key, value) VALUES (?1, 'true') ON CONFLICT(key) DO UPDATE SET value = "
                         "'true'");
  Result<void> r = st ? (st->bind(1, kKey), st->run()) : Result<void>(Unexpected(st.error()));
  if (!r)
    std::fprintf(stderr, "%s\n",
                 vlog::one_line(fmt::format("[storage] thread repair: could not record {}: {}", kKey, r.error())).c_str());
  if (!links.empty())
    vlog::info("storage", "thread repair: {} of {} links cleared as unevidenced", cleared, links.size());
}

// 6. Conversation and session fixes; each failure stops the program.
void conversation_fixes(sqlite3* conn) {
  struct Fix {
    const char* sql;
    const char* message;
  };
  static constexpr Fix kFixes[] = {
      {"UPDATE sessions SET ended_at = started_at WHERE ended_at IS NULL", "failed to close dangling sessions"},
      // Looked up from each message's event, so the cost follows the
      // messages rather than the whole table of events.
      {"DELETE FROM messages WHERE source_event_id IS NOT NULL AND EXISTS (SELECT 1 FROM events WHERE events.id = "
       "messages.source_event_id AND events.source_type = 'ocr')",
       "failed to prune OCR-tainted messages"},
      {"UPDATE conversations SET message_count = (SELECT COUNT(*) FROM messages WHERE conversation_id = "
       "conversations.id)",
       "failed to recompute conversation message counts"},
      {"DELETE FROM conversations WHERE message_count = 0", "failed to prune emptied conversations"},
  };
  for (const auto& f : kFixes)
    if (auto r = sql::exec(conn, f.sql); !r) vfatal::fatal(fmt::format("{}: {}", f.message, r.error()));
}

// 7. Invisible direction marks removed from loop texts and chat titles.
void invisible_marks(sqlite3* conn) {
  static constexpr std::pair<const char*, const char*> kColumns[] = {{"tasks", "description"},
                                                                     {"tasks", "source_window_title"},
                                                                     {"tasks", "contact"},
                                                                     {"conversations", "title"}};
  static constexpr const char* kCodes[] = {"char(8206)", "char(8207)", "char(8203)", "char(8234)",
                                           "char(8235)", "char(8236)", "char(65279)"};
  for (const auto& [table, column] : kColumns) {
    std::string e = column;
    for (const char* code : kCodes) e = fmt::format("replace({}, {}, '')", e, code);
    run_ignoring(conn, fmt::format("UPDATE {} SET {} = {} WHERE {} IS NOT NULL AND {} <> {}", table, column, e, column,
                                   column, e));
  }
}

// 8. A note written twice for one request (same body and origin within
// 300 s of an earlier one) is removed.
void duplicate_notes(sqlite3* conn) {
  int64_t n = run_ignoring(conn,
                           "DELETE FROM nimbo_notes WHERE id IN (SELECT later.id FROM nimbo_notes later "
                           "JOIN nimbo_notes first ON first.body = later.body AND first.origin = later.origin "
                           "AND first.created_at < later.created_at AND later.created_at - first.created_at <= 300000)");
  if (n > 0) vlog::info("migrate", "removed {} note(s) written twice for one request", n);
}

// 9. Follow-ups whose contact is the app itself.
void followups_to_apps(sqlite3* conn) {
  int64_t now = wall_now_ms();
  int64_t n = run_ignoring(conn,
                           "UPDATE tasks SET status = 'dismissed', updated_at = ?1 WHERE status IN ('open', 'snoozed') "
                           "AND kind IN ('followup', 'reply') AND contact IS NOT NULL "
                           "AND lower(trim(contact)) = lower(trim(source_app_name))",
                           [&](sql::Stmt& s) { s.bind(1, now); });
  if (n > 0) vlog::info("migrate", "closed {} follow-up(s) addressed to an app rather than a person", n);
}

void dismiss_loop(sqlite3* conn, std::string_view id, int64_t now) {
  run_ignoring(conn, "UPDATE tasks SET status = 'dismissed', updated_at = ?2 WHERE id = ?1", [&](sql::Stmt& s) {
    s.bind(1, id);
    s.bind(2, now);
  });
}

// 10. Reply loops opened on a reaction or a bare acknowledgement.
void acknowledgement_replies(sqlite3* conn) {
  int64_t now = wall_now_ms();
  std::vector<std::string> kept;
  if (auto st = sql::prepare(conn,
                             "SELECT id, source_snippet FROM tasks WHERE status IN ('open', 'snoozed') AND kind = "
                             "'reply'")) {
    while (st->step() == SQLITE_ROW) {
      auto id = st->text(0);
      std::string snippet = st->text(1).value_or("");
      if (id && (resolution::is_reaction_notice(snippet) || conversations::is_acknowledgement(snippet)))
        kept.push_back(*id);
    }
  }
  for (const auto& id : kept) dismiss_loop(conn, id, now);
  if (!kept.empty())
    vlog::info("migrate", "closed {} reply item(s) that quoted a reaction or a bare acknowledgement", kept.size());
}

// The web app of the first "URL:" line of a snippet, if that line names one.
std::optional<std::string> site_of_snippet(std::string_view snippet) {
  for (auto line : held::lines_of(snippet)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string t = text::trim(line);
    if (t.starts_with("URL:")) return web_app_name(text::trim(std::string_view(t).substr(4)));
  }
  return std::nullopt;
}

// 12. Browser loops get the site they were read on.
void browser_sites(sqlite3* conn) {
  std::vector<std::pair<std::string, std::string>> named;
  if (auto st = sql::prepare(conn,
                             "SELECT id, source_app_name, COALESCE(source_window_title, ''), source_snippet FROM tasks "
                             "WHERE source_site IS NULL AND status IN ('open', 'snoozed')")) {
    while (st->step() == SQLITE_ROW) {
      auto id = st->text(0);
      if (!id || !is_browser_app(st->text(1).value_or(""))) continue;
      auto site = site_of_snippet(st->text(3).value_or(""));
      if (!site) site = conversations::messaging_app_name(st->text(2).value_or(""));
      if (site) named.emplace_back(*id, *site);
    }
  }
  int64_t count = 0;
  for (const auto& [id, site] : named)
    count += run_ignoring(conn, "UPDATE tasks SET source_site = ?2 WHERE id = ?1", [&id = id, &site = site](sql::Stmt& s) {
      s.bind(1, id);
      s.bind(2, site);
    });
  if (count != 0) vlog::info("migrate", "named the site for {} browser task(s)", count);
}

// 13. A database with captured events has been through the first run.
// The mark is looked for first: counting a large table of events at every
// start would cost a walk of all of them.
void first_run_marker(sqlite3* conn) {
  if (has_row(conn, "SELECT value FROM settings WHERE key = 'first_run_complete'")) return;
  int64_t events = 0;
  if (auto st = sql::prepare(conn, "SELECT count(*) FROM events LIMIT 1"); st && st->step() == SQLITE_ROW)
    events = st->int64(0);
  if (events < 1) return;
  run_ignoring(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES ('first_run_complete', 'true')");
  vlog::info("migrate", "existing install ({} events) -- skipping first-run onboarding", events);
}

}  // namespace

void run_startup_repairs(sqlite3* conn) {
  backfill_status_since(conn);
  people_of_open_loops(conn);
  people_cleanup(conn);
  fact_ledger(conn);
  thread_repair(conn);
  conversation_fixes(conn);
  invisible_marks(conn);
  duplicate_notes(conn);
  followups_to_apps(conn);
  acknowledgement_replies(conn);
  dismiss_misread_loops(conn);  // 11. loops opened from a misread screen
  browser_sites(conn);
  first_run_marker(conn);
}

void repair_episode_floor(sqlite3* conn) {
  auto st = sql::prepare(conn, "SELECT COUNT(*) FROM settings WHERE key = 'episodes_run_floor_repair'");
  if (!st || st->step() != SQLITE_ROW || st->int64(0) != 0) return;
  int64_t n = run_ignoring(conn, "UPDATE sessions SET episode_id = NULL WHERE episode_id = 'discarded'");
  if (n > 0) vlog::info("episodes", "released {} session(s) the 45s floor had written off", n);
  run_ignoring(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES ('episodes_run_floor_repair', '1')");
}

}  // namespace storage
