// The situation store's own rows (summaries, next steps, runs) and the
// lookups the situation logic asks around a pass.
#include <set>

#include "core/json.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/situation/situation.h"
#include "storage/situation/story_inner.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using situation::SituationNext;

using situation::rows;

void save_situation(const Storage& store, std::string_view person_id, std::string_view summary,
                    std::string_view story_hash, int64_t updated_at) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO situations (person_id, summary, story_hash, updated_at) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(person_id) DO UPDATE SET summary = excluded.summary, "
                     "story_hash = excluded.story_hash, updated_at = excluded.updated_at",
                     [&](sql::Stmt& st) {
                       st.bind(1, person_id);
                       st.bind(2, summary);
                       st.bind(3, story_hash);
                       st.bind(4, updated_at);
                     });
}

std::optional<situation::SituationLast> situation_last(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  auto found = rows<situation::SituationLast>(
      guard.conn(), "SELECT story_hash, updated_at FROM situations WHERE person_id = ?1",
      [&](sql::Stmt& st) { st.bind(1, person_id); },
      [](RowReader& r) { return std::optional(situation::SituationLast{r.text(0), r.integer(1)}); });
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<std::string> situation_summary(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  auto found = rows<std::string>(
      guard.conn(), "SELECT summary FROM situations WHERE person_id = ?1",
      [&](sql::Stmt& st) { st.bind(1, person_id); }, [](RowReader& r) { return std::optional(r.text(0)); });
  if (found.empty() || text::trim(found.front()).empty()) return std::nullopt;
  return found.front();
}

void log_situation_run(const Storage& store, std::string_view person_id, int64_t at, std::string_view trigger,
                       int64_t story_chars, std::string_view decision, std::string_view applied) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO situation_runs (person_id, at, trigger, story_chars, decision, applied) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     [&](sql::Stmt& st) {
                       st.bind(1, person_id);
                       st.bind(2, at);
                       st.bind(3, trigger);
                       st.bind(4, story_chars);
                       st.bind(5, decision);
                       st.bind(6, applied);
                     });
}

bool situation_ran_for(const Storage& store, std::string_view trigger) {
  auto guard = db_lock::lock(store.db());
  return !rows<int64_t>(
              guard.conn(), "SELECT 1 FROM situation_runs WHERE trigger = ?1 LIMIT 1",
              [&](sql::Stmt& st) { st.bind(1, trigger); }, [](RowReader& r) { return std::optional(r.integer(0)); })
              .empty();
}

void replace_situation_next(const Storage& store, std::string_view person, const std::vector<SituationNext>& steps,
                            int64_t created_at) {
  auto guard = db_lock::lock(store.db());
  // Statement by statement: a step whose id is taken is skipped, the rest
  // still go in.
  held::run_ignoring(guard.conn(), "UPDATE situation_next SET state = 'stale' WHERE person = ?1 AND state = 'open'",
                     [&](sql::Stmt& st) { st.bind(1, person); });
  for (const auto& step : steps)
    held::run_ignoring(guard.conn(),
                       "INSERT INTO situation_next (id, person, kind, text, why, quote, quote_source, created_at, "
                       "state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'open')",
                       [&](sql::Stmt& st) {
                         st.bind(1, step.id);
                         st.bind(2, person);
                         st.bind(3, step.kind);
                         st.bind(4, step.text);
                         st.bind(5, step.why);
                         st.bind(6, step.quote);
                         st.bind(7, step.quote_source);
                         st.bind(8, created_at);
                       });
}

std::vector<SituationNext> situation_next_for(const Storage& store, std::string_view name, int64_t since) {
  std::vector<SituationNext> open;
  {
    auto guard = db_lock::lock(store.db());
    open = rows<SituationNext>(
        guard.conn(),
        "SELECT id, person, kind, text, why, quote, quote_source, created_at FROM situation_next "
        "WHERE state = 'open' AND created_at >= ?1 ORDER BY created_at DESC",
        [&](sql::Stmt& st) { st.bind(1, since); },
        [](RowReader& r) {
          return std::optional(SituationNext{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5),
                                             r.text(6), r.integer(7)});
        });
  }
  std::erase_if(open, [&](const SituationNext& s) { return !resolution::same_person(s.person, name); });
  return open;
}

std::vector<std::string> meeting_people(const Storage& store, std::string_view meeting_note_id) {
  struct Note {
    int64_t started_at;
    std::optional<int64_t> ended_at;
    std::optional<std::string> participants, code;
  };
  auto guard = db_lock::lock(store.db());
  auto notes = rows<Note>(
      guard.conn(), "SELECT started_at, ended_at, participants, meeting_code FROM meeting_notes WHERE id = ?1",
      [&](sql::Stmt& st) { st.bind(1, meeting_note_id); },
      [](RowReader& r) { return std::optional(Note{r.integer(0), r.opt_integer(1), r.opt_text(2), r.opt_text(3)}); });
  if (notes.empty()) return {};
  const Note& n = notes.front();
  std::vector<std::string> names;
  if (n.participants) names = situation::participant_names(*n.participants);
  if (auto titled = held::meet_window_titles(guard.conn(), n.started_at, n.ended_at))
    names.insert(names.end(), titled->begin(), titled->end());
  std::optional<std::string_view> code;
  if (n.code) code = *n.code;
  if (auto contact = held::meeting_tasks_between(guard.conn(), code, n.started_at)) names.push_back(*contact);
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto& name : names) {
    std::string key = text::to_lower(text::trim(name));
    if (key.empty() || !seen.insert(key).second) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<situation::RecentSender> recent_senders(const Storage& store, int64_t since, int64_t limit) {
  if (limit <= 0) return {};
  struct Group {
    std::string sender, app, title;
    int64_t group;
    int64_t mail;
  };
  std::vector<Group> groups;
  {
    auto guard = db_lock::lock(store.db());
    groups = rows<Group>(
        guard.conn(),
        "SELECT m.sender, c.app_name, MAX(c.title), MAX(COALESCE(c.is_group, 0)), MAX(m.ts_utc) AS newest, "
        "MAX(c.is_mail) "
        "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE m.direction = 'incoming' AND m.sender IS NOT NULL AND m.ts_utc >= ?1 "
        "GROUP BY m.sender, c.app_name ORDER BY newest DESC LIMIT ?2",
        [&](sql::Stmt& st) {
          st.bind(1, since);
          st.bind(2, limit);
        },
        [](RowReader& r) { return std::optional(Group{r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(5)}); });
  }
  std::vector<situation::RecentSender> out;
  for (auto& g : groups)
    out.push_back({std::move(g.sender), g.app, g.group != 0 || conversations::is_mail_thread(g.mail != 0, g.app, g.title)});
  return out;
}

std::optional<std::string> meeting_service(const Storage& store, std::string_view meeting_note_id) {
  auto guard = db_lock::lock(store.db());
  auto found = rows<std::string>(
      guard.conn(), "SELECT service FROM meeting_notes WHERE id = ?1",
      [&](sql::Stmt& st) { st.bind(1, meeting_note_id); }, [](RowReader& r) { return std::optional(r.text(0)); });
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<std::string> remember_person(const Storage& store, std::string_view app_name,
                                           std::string_view raw_name) {
  if (text::char_count(text::trim(raw_name)) < 2) return std::nullopt;
  auto guard = db_lock::lock(store.db());
  return held::resolve_person(guard.conn(), app_name, raw_name);
}

std::vector<situation::MeetingRef> recent_meeting_ids(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  return rows<situation::MeetingRef>(
      guard.conn(),
      "SELECT id, service FROM meeting_notes WHERE ended_at IS NOT NULL AND started_at >= ?1 "
      "ORDER BY started_at DESC",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](RowReader& r) { return std::optional(situation::MeetingRef{r.text(0), r.text(1)}); });
}

std::vector<situation::BookedCall> booked_calls_just_past(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  return rows<situation::BookedCall>(
      guard.conn(),
      "SELECT id, person_id, contact FROM tasks WHERE kind = 'meeting' AND status IN ('open', 'snoozed') "
      "AND deadline_ts BETWEEN ?1 AND ?2",
      [&](sql::Stmt& st) {
        st.bind(1, from);
        st.bind(2, to);
      },
      [](RowReader& r) { return std::optional(situation::BookedCall{r.text(0), r.opt_text(1), r.opt_text(2)}); });
}

namespace {

// The person's kind; none when there is no such person or the read fails.
std::optional<std::string> person_kind(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  auto found = rows<std::string>(
      guard.conn(), "SELECT kind FROM people WHERE id = ?1", [&](sql::Stmt& st) { st.bind(1, person_id); },
      [](RowReader& r) { return std::optional(r.text(0)); });
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

bool person_is_known_person(const Storage& store, std::string_view person_id) {
  return person_kind(store, person_id) == "person";
}

bool person_is_not_a_person(const Storage& store, std::string_view person_id) {
  auto kind = person_kind(store, person_id);
  return !kind || (*kind != "person" && *kind != "unresolved");
}

}  // namespace storage
