// Meeting preparation kept per meeting loop, with its questions and
// predictions as JSON, found again by loop, by meeting code or by attendee.
#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace storage {

using namespace meetings_detail;

namespace {

constexpr int64_t kDayMs = 86'400'000;

constexpr const char* kPrepColumns =
    "SELECT task_id, code, participants, agenda, questions, predictions, thin, meeting_at, updated_at, last_time, "
    "dropped FROM meeting_prep ";

// The table is made on first use; two first uses cannot race because every
// caller holds the database lock.
void ensure_prep_table(sqlite3* conn) {
  (void)sql::exec(conn,
                  "CREATE TABLE IF NOT EXISTS meeting_prep (task_id TEXT PRIMARY KEY, code TEXT, "
                  "participants TEXT NOT NULL DEFAULT '[]', agenda TEXT NOT NULL DEFAULT '', "
                  "questions TEXT NOT NULL DEFAULT '[]', predictions TEXT NOT NULL DEFAULT '[]', "
                  "thin INTEGER NOT NULL DEFAULT 0, meeting_at INTEGER, updated_at INTEGER NOT NULL)");
  for (const char* def : {"last_time TEXT", "dropped TEXT NOT NULL DEFAULT '[]'"}) {
    std::string name(def, std::string_view(def).find(' '));
    if (!held::column_texts(conn, "SELECT name FROM pragma_table_info('meeting_prep') WHERE name = ?1",
                            [&](sql::Stmt& st) { st.bind(1, name); })
             .empty())
      continue;
    (void)sql::exec(conn, fmt::format("ALTER TABLE meeting_prep ADD COLUMN {}", def).c_str());
  }
}

// A JSON array of objects, each read by `read`; the first element that
// cannot be read fails the whole list.
template <class T, class Read>
Result<std::vector<T>> strict_list(std::string_view text, Read read) {
  auto parsed = jsonx::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array()) return fail("expected a list");
  std::vector<T> out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return fail("expected an object");
    out.push_back(TRY(read(item)));
  }
  return out;
}

Result<std::string> required_text(const jsonx::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail("missing field `{}`", key);
  if (!it->is_string()) return fail("invalid type of field `{}`", key);
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const jsonx::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail("invalid type of field `{}`", key);
  return std::optional(it->get<std::string>());
}

// A stored list of texts; anything else reads as empty.
std::vector<std::string> text_list(const std::optional<std::string>& stored) {
  auto parsed = jsonx::parse_strict(stored.value_or("[]"));
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<MeetingPrep> prep_from_row(Row& r) {
  MeetingPrep p;
  p.task_id = r.text(0);
  p.code = r.opt_text(1);
  p.participants = text_list(r.text(2));
  p.agenda = r.text(3);
  p.questions = prep_questions_from_json(r.text(4)).value_or(std::vector<PrepQuestion>{});
  p.predictions = predictions_from_json(r.text(5)).value_or(std::vector<Prediction>{});
  p.thin = r.integer(6) != 0;
  p.meeting_at = r.opt_integer(7);
  p.updated_at = r.integer(8);
  p.last_time = r.opt_text(9);
  p.dropped = text_list(r.opt_text(10));
  if (!r.ok) return std::nullopt;
  return p;
}

std::vector<MeetingPrep> read_preps(sql::Stmt& st) {
  return rows_of<MeetingPrep>(st, [](Row& r) { return prep_from_row(r); });
}

}  // namespace

jsonx::ordered_json prep_question_json(const PrepQuestion& q) {
  jsonx::ordered_json j;
  j["question"] = q.question;
  j["answer"] = jsonx::or_null(q.answer);
  return j;
}

jsonx::ordered_json prediction_json(const Prediction& p) {
  jsonx::ordered_json j;
  j["point"] = p.point;
  j["why"] = p.why;
  j["source"] = p.source;
  j["say"] = jsonx::or_null(p.say);
  return j;
}

jsonx::ordered_json meeting_prep_json(const MeetingPrep& p) {
  jsonx::ordered_json j;
  j["task_id"] = p.task_id;
  j["code"] = jsonx::or_null(p.code);
  j["participants"] = p.participants;
  j["agenda"] = p.agenda;
  j["questions"] = jsonx::ordered_json::array();
  for (const auto& q : p.questions) j["questions"].push_back(prep_question_json(q));
  j["predictions"] = jsonx::ordered_json::array();
  for (const auto& x : p.predictions) j["predictions"].push_back(prediction_json(x));
  j["thin"] = p.thin;
  j["meeting_at"] = jsonx::or_null(p.meeting_at);
  j["updated_at"] = p.updated_at;
  j["last_time"] = jsonx::or_null(p.last_time);
  j["dropped"] = p.dropped;
  return j;
}

Result<std::vector<PrepQuestion>> prep_questions_from_json(std::string_view text) {
  return strict_list<PrepQuestion>(text, [](const jsonx::json& o) -> Result<PrepQuestion> {
    return PrepQuestion{TRY(required_text(o, "question")), TRY(optional_text(o, "answer"))};
  });
}

Result<std::vector<Prediction>> predictions_from_json(std::string_view text) {
  return strict_list<Prediction>(text, [](const jsonx::json& o) -> Result<Prediction> {
    return Prediction{TRY(required_text(o, "point")), TRY(required_text(o, "why")), TRY(required_text(o, "source")),
                      TRY(optional_text(o, "say"))};
  });
}

void save_meeting_prep(const Storage& store, const MeetingPrep& p) {
  auto list = [](const auto& items, auto to_json) {
    jsonx::ordered_json a = jsonx::ordered_json::array();
    for (const auto& i : items) a.push_back(to_json(i));
    return jsonx::dump(a);
  };
  auto same = [](const std::string& s) { return s; };
  std::string participants = list(p.participants, same);
  std::string questions = list(p.questions, prep_question_json);
  std::string predictions = list(p.predictions, prediction_json);
  std::string dropped = list(p.dropped, same);
  auto guard = db_lock::lock(store.db());
  ensure_prep_table(guard.conn());
  (void)run_one(guard.conn(),
                "INSERT OR REPLACE INTO meeting_prep (task_id, code, participants, agenda, questions, predictions, "
                "thin, meeting_at, updated_at, last_time, dropped) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                [&](sql::Stmt& st) {
                  st.bind(1, p.task_id);
                  bind_opt(st, 2, p.code);
                  st.bind(3, participants);
                  st.bind(4, p.agenda);
                  st.bind(5, questions);
                  st.bind(6, predictions);
                  st.bind(7, int64_t{p.thin ? 1 : 0});
                  bind_opt(st, 8, p.meeting_at);
                  st.bind(9, p.updated_at);
                  bind_opt(st, 10, p.last_time);
                  st.bind(11, dropped);
                });
}

std::optional<MeetingPrep> meeting_prep_for_task(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  ensure_prep_table(guard.conn());
  auto st = sql::prepare(guard.conn(), std::string(kPrepColumns) + "WHERE task_id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  auto found = read_preps(*st);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<MeetingPrep> meeting_prep_for_code(const Storage& store, std::string_view code) {
  std::string trimmed = text::trim(code);
  if (trimmed.size() < 8) return std::nullopt;
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  ensure_prep_table(guard.conn());
  auto st = sql::prepare(guard.conn(), std::string(kPrepColumns) +
                                           "WHERE code = ?1 COLLATE NOCASE AND updated_at >= ?2 "
                                           "AND (meeting_at IS NULL OR meeting_at >= ?3) "
                                           "ORDER BY updated_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, trimmed);
  st->bind(2, now - kDayMs);
  st->bind(3, now - 21'600'000);
  auto found = read_preps(*st);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<MeetingPrep> meeting_prep_for_people(const Storage& store, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  int64_t now = now_ms();
  std::vector<MeetingPrep> recent;
  {
    auto guard = db_lock::lock(store.db());
    ensure_prep_table(guard.conn());
    auto st = sql::prepare(guard.conn(),
                           std::string(kPrepColumns) + "WHERE updated_at >= ?1 ORDER BY updated_at DESC LIMIT 20");
    if (!st) return std::nullopt;
    st->bind(1, now - kDayMs);
    recent = read_preps(*st);
  }
  for (auto& p : recent) {
    if (!p.meeting_at || std::max(*p.meeting_at - now, now - *p.meeting_at) > 7'200'000) continue;
    bool shared = std::any_of(p.participants.begin(), p.participants.end(), [&](const std::string& attendee) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& name) { return text::ascii_iequal(attendee, name); });
    });
    if (shared) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace storage
