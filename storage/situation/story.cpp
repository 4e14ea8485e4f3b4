// The situation story of one person: loops, calls, direct and group
// messages, turned-down offers, not-settled answers and mail, as numbered
// lines the model can cite, read under one hold of the database lock.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_list.h"
#include "core/text.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/situation/situation.h"
#include "storage/situation/story_inner.h"
#include "storage/storage.h"

namespace storage {

namespace situation {

namespace {

constexpr int64_t kWindowMs = 1'814'400'000;  // 21 days
constexpr int64_t kBookedNearMs = 7'200'000;  // a call this near a booked time is the person's
constexpr size_t kCalls = 3, kMails = 5;
constexpr size_t kNoteChars = 1600;

// The text after its first `skip` characters.
std::string last_chars(std::string_view s, size_t skip) {
  size_t i = 0;
  for (size_t n = 0; n < skip && i < s.size(); ++n) text::decode_next(s, i);
  return std::string(s.substr(i));
}

std::string strip_brackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return std::string(s);
}

bool contains_any(std::string_view hay, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::string& n) { return hay.find(n) != std::string_view::npos; });
}

bool is_one_of(std::string_view s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The names the story knows the person by.
struct Names {
  std::string display;
  std::vector<std::string> lower;
  std::optional<std::string> first;
};

Names person_names(sqlite3* conn, std::string display, std::string_view person_id) {
  std::vector<std::string> list{display};
  auto aliases = rows<std::string>(
      conn, "SELECT DISTINCT raw_name FROM person_aliases WHERE person_id = ?1",
      [&](sql::Stmt& st) { st.bind(1, person_id); }, [](RowReader& r) { return std::optional(r.text(0)); });
  list.insert(list.end(), aliases.begin(), aliases.end());
  Names n{std::move(display), {}, {}};
  std::vector<std::string> kept;
  for (auto& name : list) {
    if (text::trim(name).empty()) continue;
    if (!kept.empty() && text::ascii_iequal(kept.back(), name)) continue;
    kept.push_back(name);
  }
  for (const auto& name : kept) n.lower.push_back(text::to_lower(text::trim(name)));
  auto words = text::split_white(n.display);
  if (!words.empty() && text::char_count(words.front()) >= 3) n.first = text::to_lower(words.front());
  return n;
}

// Adds lines with per-letter counts.
struct Builder {
  std::vector<StoryItem> items;
  std::map<char, int> counts;
  void add(char letter, std::optional<int64_t> at, std::string line, std::optional<std::string> loop_id = {}) {
    items.push_back({at, fmt::format("{}{}", letter, ++counts[letter]), std::move(line), std::move(loop_id)});
  }
};

std::string when_or(std::optional<int64_t> ms, std::string_view none) {
  return ms ? when_label(*ms) : std::string(none);
}

struct LoopRow {
  std::string id, description, kind, status;
  std::optional<std::string> contact, person_id;
  std::optional<int64_t> deadline;
  int64_t created_at;
  std::optional<std::string> source_line, evidence;
  std::optional<int64_t> completed_at;
  std::optional<std::string> classification;
};

void add_loops(sqlite3* conn, std::string_view person_id, const Names& names, int64_t since, Builder& b,
               std::vector<int64_t>& booked) {
  auto loops = rows<LoopRow>(
      conn,
      "SELECT id, description, kind, status, contact, person_id, deadline_ts, created_at, source_line, "
      "completion_evidence, completed_at, dismissal_classification FROM tasks "
      "WHERE status IN ('open', 'snoozed') "
      "OR (status IN ('done', 'dismissed') AND COALESCE(completed_at, created_at) >= ?1) ORDER BY rowid",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](RowReader& r) {
        return std::optional(LoopRow{r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5),
                                     r.opt_integer(6), r.integer(7), r.opt_text(8), r.opt_text(9), r.opt_integer(10),
                                     r.opt_text(11)});
      });
  for (const auto& l : loops) {
    bool mine = l.person_id == person_id;
    if (!mine && l.contact) {
      std::string contact = text::to_lower(text::trim(*l.contact));
      mine = is_one_of(contact, names.lower);
      if (!mine && names.first) {
        auto words = text::split_white(contact);
        mine = !words.empty() && words.front() == *names.first;
      }
    }
    if (!mine) continue;
    const bool open = l.status == "open" || l.status == "snoozed";
    if (l.kind == "meeting") {
      if (l.deadline) booked.push_back(*l.deadline);
      b.add('B', l.created_at,
            fmt::format("Booked call: {} at {}{}", l.description, when_or(l.deadline, "an unknown time"),
                        open ? std::string(" (still listed as owed)") : fmt::format(" ({})", l.status)),
            open ? std::optional(l.id) : std::nullopt);
      continue;
    }
    std::string_view owing = l.kind == "reply"      ? "the reader owes a reply"
                             : l.kind == "followup" ? "they owe the reader"
                                                    : "the reader owes";
    if (open) {
      b.add('L', l.created_at,
            fmt::format("Open loop ({}): {}. Since {}{}{}", owing, l.description, when_label(l.created_at),
                        l.deadline ? fmt::format(", due {}", when_label(*l.deadline)) : std::string(),
                        l.source_line ? fmt::format(". From: \u201c{}\u201d", clip_text(*l.source_line, 200))
                                      : std::string()),
            l.id);
      continue;
    }
    std::string outcome;
    if (l.status == "dismissed") {
      outcome = "the reader dismissed it";
      if (l.classification) outcome += fmt::format(" ({})", *l.classification);
    } else {
      outcome = "done";
      if (l.evidence) outcome += fmt::format(": {}", clip_text(*l.evidence, 140));
    }
    b.add('D', l.completed_at,
          fmt::format("Closed loop ({}): {} -- {}, {}", owing, l.description, outcome, when_or(l.completed_at, "")),
          l.id);
  }
}

struct CallRow {
  std::string service;
  int64_t started_at;
  std::optional<int64_t> ended_at;
  std::optional<std::string> participants, summary;
  std::string transcript;
};

void add_calls(sqlite3* conn, const Names& names, int64_t since, const std::vector<int64_t>& booked, Builder& b) {
  auto calls = rows<CallRow>(
      conn,
      "SELECT service, started_at, ended_at, participants, summary, transcript FROM meeting_notes "
      "WHERE started_at >= ?1 ORDER BY started_at DESC LIMIT 40",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](RowReader& r) {
        return std::optional(
            CallRow{r.text(0), r.integer(1), r.opt_integer(2), r.opt_text(3), r.opt_text(4), r.text(5)});
      });
  size_t taken = 0;
  for (const auto& c : calls) {
    if (taken == kCalls) break;
    std::vector<std::string> people = c.participants ? participant_names(*c.participants) : std::vector<std::string>{};
    if (people.empty()) people = held::meet_window_titles(conn, c.started_at, c.ended_at).value_or(people);
    bool mine = false;
    for (const auto& p : people) {
      std::string lower = text::to_lower(p);
      if (contains_any(lower, names.lower)) mine = true;
      if (names.first && is_one_of(*names.first, text::split_white(lower))) mine = true;
    }
    for (int64_t t : booked)
      if ((t > c.started_at ? t - c.started_at : c.started_at - t) <= kBookedNearMs) mine = true;
    if (!mine) continue;
    ++taken;
    std::string duration =
        c.ended_at ? fmt::format(", {} min", std::max<int64_t>(1, (*c.ended_at - c.started_at) / 60'000))
                   : std::string(", still going");
    std::string company;
    if (!people.empty()) company = ", with " + fmt::format("{}", fmt::join(people, ", "));
    std::string notes;
    if (c.summary && !text::trim(*c.summary).empty()) {
      notes = "Notes: " + clip_text(*c.summary, kNoteChars);
    } else if (!text::trim(c.transcript).empty()) {
      size_t chars = text::char_count(c.transcript);
      std::string tail = chars > kNoteChars ? last_chars(c.transcript, chars - kNoteChars) : c.transcript;
      notes = "Transcript, last part: " + clip_text(tail, kNoteChars);
    } else {
      notes = "Nothing was written down.";
    }
    b.add('C', c.started_at,
          fmt::format("Call: {}, {}{}{}. {}", c.service, when_label(c.started_at), duration, company, notes));
  }
}

void add_direct_messages(sqlite3* conn, const Names& names, int64_t since, Builder& b) {
  if (names.lower.empty()) return;
  struct Chat {
    std::string id, app, title;
  };
  // The titles are compared here, not in SQL: SQLite's lower() and trim()
  // fold only ASCII, so a chat titled "Émile" would never be found.
  auto direct = rows<Chat>(
      conn,
      "SELECT id, app_name, title FROM conversations WHERE COALESCE(is_group, 0) = 0 "
      "ORDER BY last_message_at DESC",
      [](sql::Stmt&) {}, [](RowReader& r) { return std::optional(Chat{r.text(0), r.text(1), r.text(2)}); });
  std::vector<Chat> chats;
  for (auto& c : direct) {
    if (chats.size() == 3) break;
    if (is_one_of(text::to_lower(text::trim(c.title)), names.lower)) chats.push_back(std::move(c));
  }
  struct Message {
    std::string direction, text;
    int64_t ts;
  };
  for (const auto& chat : chats) {
    auto messages = rows<Message>(
        conn,
        "SELECT direction, text, ts_utc FROM messages WHERE conversation_id = ?1 AND ts_utc >= ?2 "
        "ORDER BY ts_utc DESC LIMIT ?3",
        [&](sql::Stmt& st) {
          st.bind(1, chat.id);
          st.bind(2, since);
          st.bind(3, int64_t{24});
        },
        [](RowReader& r) { return std::optional(Message{r.text(0), r.text(1), r.integer(2)}); });
    std::reverse(messages.begin(), messages.end());
    for (const auto& m : messages)
      b.add('M', m.ts,
            fmt::format("{}, {}: {}: \u201c{}\u201d", chat.app, when_label(m.ts),
                        m.direction == "outgoing" ? std::string_view("The reader") : std::string_view(chat.title),
                        clip_text(m.text, 400)));
  }
}

void add_group_messages(sqlite3* conn, std::string_view person_id, const Names& names, int64_t since, Builder& b) {
  // Without a first name the pattern is a lone control character that no
  // message holds.
  std::string pattern = names.first ? "%" + like_escape(*names.first) + "%" : std::string("\x01");
  struct Message {
    std::string title, direction, text;
    std::optional<std::string> sender;
    int64_t ts;
  };
  auto messages = rows<Message>(
      conn,
      "SELECT c.title, m.direction, m.text, m.sender, m.ts_utc FROM messages m "
      "JOIN conversations c ON c.id = m.conversation_id "
      "WHERE m.ts_utc >= ?1 AND COALESCE(c.is_group, 0) != 0 "
      "AND (m.person_id = ?2 OR lower(m.text) LIKE ?3 ESCAPE '\\') ORDER BY m.ts_utc DESC LIMIT 12",
      [&](sql::Stmt& st) {
        st.bind(1, since);
        st.bind(2, person_id);
        st.bind(3, pattern);
      },
      [](RowReader& r) { return std::optional(Message{r.text(0), r.text(1), r.text(2), r.opt_text(3), r.integer(4)}); });
  std::reverse(messages.begin(), messages.end());
  for (const auto& m : messages) {
    std::string speaker = m.direction == "outgoing" ? "The reader" : m.sender.value_or("someone");
    b.add('G', m.ts,
          fmt::format("In the group \u201c{}\u201d, {}: {}: \u201c{}\u201d", m.title, when_label(m.ts), speaker,
                      clip_text(m.text, 300)));
  }
}

void add_turned_down(sqlite3* conn, const Names& names, int64_t since, Builder& b) {
  struct Offer {
    std::string person, kind;
    int64_t at;
  };
  auto offers = rows<Offer>(
      conn,
      "SELECT COALESCE(person, ''), kind, COALESCE(decided_at, created_at) AS t FROM offer_log "
      "WHERE state = 'dismissed' AND COALESCE(decided_at, created_at) >= ?1 ORDER BY t DESC LIMIT 20",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](RowReader& r) { return std::optional(Offer{r.text(0), r.text(1), r.integer(2)}); });
  for (const auto& o : offers) {
    if (!is_one_of(text::to_lower(o.person), names.lower) && !resolution::same_person(o.person, names.display))
      continue;
    b.add('R', o.at,
          fmt::format("The reader turned down Nimbo's offer of a {} for {}, {}", o.kind, o.person, when_label(o.at)));
  }
}

void add_not_settled(sqlite3* conn, int64_t since, Builder& b) {
  struct Answer {
    std::string description;
    int64_t at;
  };
  auto answers = rows<Answer>(
      conn,
      "SELECT description, created_at FROM review_signals WHERE kind = 'situation_done_proposed' "
      "AND reviewed = 1 AND confirmed = 0 AND created_at >= ?1",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](RowReader& r) { return std::optional(Answer{r.text(0), r.integer(1)}); });
  for (const auto& a : answers) {
    bool on_open_loop = std::any_of(b.items.begin(), b.items.end(), [&](const StoryItem& i) {
      return i.token.starts_with('L') && i.text.find(a.description) != std::string::npos;
    });
    if (!on_open_loop) continue;
    b.add('R', a.at,
          fmt::format("Nimbo asked whether \u201c{}\u201d was settled; the reader said no, {}", a.description,
                      when_label(a.at)));
  }
}

void add_mail(sqlite3* conn, const Names& names, int64_t since, Builder& b) {
  struct Mail {
    std::string sender, text;
    int64_t at;
  };
  auto mails = rows<Mail>(
      conn,
      "SELECT sender, COALESCE(NULLIF(summary, ''), NULLIF(raw_excerpt, ''), ''), created_at FROM mail_items "
      "WHERE created_at >= ?1 ORDER BY created_at DESC LIMIT 200",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](RowReader& r) { return std::optional(Mail{r.text(0), r.text(1), r.integer(2)}); });
  size_t taken = 0;
  for (const auto& m : mails) {
    if (taken == kMails) break;
    std::string lower = text::to_lower(m.sender);
    bool mine = contains_any(lower, names.lower) || (names.first && is_one_of(*names.first, text::alnum_words(lower)));
    if (!mine) continue;
    ++taken;
    b.add('E', m.at, fmt::format("Mail from {}, {}: {}", m.sender, when_label(m.at), clip_text(m.text, 300)));
  }
}

}  // namespace

std::vector<std::string> participant_names(std::string_view stored) {
  // The notes store writes one name per line; a JSON array is read too.
  if (text::trim(stored).starts_with('[')) return jsonx::string_list(stored);
  return storage::participant_names(std::optional<std::string_view>(stored));
}

std::string clip_text(std::string_view input, size_t n) {
  std::string collapsed;
  bool gap = false;
  for (size_t i = 0; i < input.size();) {
    size_t at = i;
    int32_t c = text::decode_next(input, i);
    if (text::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !collapsed.empty()) collapsed += ' ';
    gap = false;
    collapsed.append(input.substr(at, i - at));
  }
  if (text::char_count(collapsed) <= n) return collapsed;
  return text::first_chars(collapsed, n) + "\u2026";
}

std::string when_label(int64_t ms) { return english_label(ms, "%a %-d %b %-I:%M %p"); }

std::string Story::render() const {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += '\n';
    out += fmt::format("[{}] {}", i.token, i.text);
  }
  return out;
}

std::optional<StoryItem> Story::item(std::string_view token) const {
  std::string wanted = strip_brackets(text::trim(token));
  for (const auto& i : items)
    if (text::ascii_iequal(i.token, wanted)) return i;
  return std::nullopt;
}

}  // namespace situation

std::optional<situation::Story> situation_story(const Storage& store, std::string_view person_id, int64_t now) {
  using namespace situation;
  const int64_t since = now - kWindowMs;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto display = rows<std::string>(
      conn, "SELECT display_name FROM people WHERE id = ?1", [&](sql::Stmt& st) { st.bind(1, person_id); },
      [](RowReader& r) { return std::optional(r.text(0)); });
  if (display.empty()) return std::nullopt;
  Names names = person_names(conn, display.front(), person_id);
  Builder b;
  std::vector<int64_t> booked;
  add_loops(conn, person_id, names, since, b, booked);
  add_calls(conn, names, since, booked, b);
  add_direct_messages(conn, names, since, b);
  add_group_messages(conn, person_id, names, since, b);
  add_turned_down(conn, names, since, b);
  add_not_settled(conn, since, b);
  add_mail(conn, names, since, b);
  return Story{std::string(person_id), names.display, std::move(b.items)};
}

}  // namespace storage
