// Notepad notes: writing with the near-repeat check, editing, listing and
// the voice record kept with a note.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/decode.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr int64_t kRepeatWindowMs = 300'000;

std::optional<NoteRecord> record_of(const sql::Stmt& st) {
  NoteRecord r;
  r.id = st.text(0).value_or("");
  r.title = st.text(1).value_or("");
  r.body = st.text(2).value_or("");
  r.origin = st.text(3).value_or("");
  r.session_id = st.text(4);
  r.created_at = st.int64(5);
  if (!st.is_null(6)) r.edited_at = st.int64(6);
  if (auto v = st.text(7))
    if (auto voice = voice_from_json(*v)) r.voice = std::move(*voice);
  return r;
}

constexpr const char* kColumns = "SELECT id, title, body, origin, session_id, created_at, edited_at, voice FROM nimbo_notes";

}  // namespace

std::string voice_json(const VoiceMatch& v) {
  nlohmann::ordered_json j;
  j["scores"] = nlohmann::ordered_json::array();
  for (const auto& s : v.scores) j["scores"].push_back(s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json());
  j["measured_on"] = v.measured_on;
  j["where"] = v.where;
  j["examples"] = v.examples;
  j["kept_out"] = v.kept_out;
  j["learned"] = v.learned;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<VoiceMatch> VoiceMatch::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  VoiceMatch m;
  const nlohmann::json scores = TRY(r.field<nlohmann::json>("scores"));
  if (!scores.is_array()) return Unexpected(commands::invalid_type(scores, "a sequence"));
  for (const auto& s : scores) {
    if (s.is_null()) m.scores.push_back(std::nullopt);
    else if (!s.is_number_integer()) return Unexpected(commands::invalid_type(s, "u8"));
    else if (s.is_number_unsigned() ? s.get<uint64_t>() > 255 : s.get<int64_t>() < 0)
      return fail("invalid value: {}, expected u8", commands::describe_unexpected(s));
    else m.scores.push_back(s.get<int>());
  }
  m.measured_on = TRY(r.field<uint64_t>("measured_on"));
  m.where = TRY(r.field<std::string>("where"));
  m.examples = TRY(r.field<std::vector<std::string>>("examples"));
  m.kept_out = TRY(r.field<std::vector<std::string>>("kept_out"));
  m.learned = TRY(r.field<std::vector<std::string>>("learned"));
  return m;
}

Result<VoiceMatch> voice_from_json(std::string_view text) { return commands::read_record_text<VoiceMatch>(text); }

Result<std::string> insert_nimbo_note(const Storage& store, std::string_view title, std::string_view body,
                                      std::string_view origin, std::optional<std::string_view> session_id) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  const int64_t now = vclock::get().now_ms();
  if (origin != "written") {
    if (auto st = sql::prepare(conn, "SELECT id, body FROM nimbo_notes WHERE origin = ?1 AND created_at > ?2 "
                                     "ORDER BY created_at DESC")) {
      st->bind(1, origin);
      st->bind(2, now - kRepeatWindowMs);
      const auto mine = content_words(body);
      while (st->step() == SQLITE_ROW) {
        const auto theirs = content_words(st->text(1).value_or(""));
        const auto shared = static_cast<double>(std::count_if(mine.begin(), mine.end(), [&](const std::string& w) {
          return theirs.contains(w);
        }));
        const double overlap = std::max(mine.empty() ? 0.0 : shared / static_cast<double>(mine.size()),
                                        theirs.empty() ? 0.0 : shared / static_cast<double>(theirs.size()));
        if (overlap >= 0.6) {
          vlog::info("notes", "the same note was just written ({:.0f}% shared) -- keeping one", overlap * 100);
          return st->text(0).value_or("");
        }
      }
    }
  }
  const std::string id = uuid::v4();
  auto st = sql::prepare(conn, "INSERT INTO nimbo_notes (id, title, body, origin, session_id, created_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return fail("failed to insert a note");
  st->bind(1, id);
  st->bind(2, text::trim(title));
  st->bind(3, text::trim(body));
  st->bind(4, origin);
  if (session_id) st->bind(5, *session_id);
  else st->bind_null(5);
  st->bind(6, now);
  if (!st->run()) return fail("failed to insert a note");
  return id;
}

bool update_nimbo_note(const Storage& store, std::string_view id, std::string_view title, std::string_view body) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE nimbo_notes SET title = ?2, body = ?3, edited_at = ?4 WHERE id = ?1");
  if (!st) return false;
  st->bind(1, id);
  st->bind(2, text::trim(title));
  st->bind(3, text::trim(body));
  st->bind(4, vclock::get().now_ms());
  return st->run() && sqlite3_changes(guard.conn()) > 0;
}

void delete_nimbo_note(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  if (auto st = sql::prepare(guard.conn(), "DELETE FROM nimbo_notes WHERE id = ?1")) {
    st->bind(1, id);
    (void)st->run();
  }
}

std::vector<NoteRecord> list_nimbo_notes(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  std::vector<NoteRecord> out;
  auto st = sql::prepare(guard.conn(), fmt::format("{} ORDER BY created_at DESC, rowid DESC LIMIT ?1", kColumns));
  if (!st) return out;
  st->bind(1, limit);
  while (st->step() == SQLITE_ROW)
    if (auto r = record_of(*st)) out.push_back(std::move(*r));
  return out;
}

std::optional<NoteRecord> get_nimbo_note(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), fmt::format("{} WHERE id = ?1", kColumns));
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return record_of(*st);
}

void set_nimbo_note_voice(const Storage& store, std::string_view id, const VoiceMatch& voice) {
  auto guard = db_lock::lock(store.db());
  if (auto st = sql::prepare(guard.conn(), "UPDATE nimbo_notes SET voice = ?2 WHERE id = ?1")) {
    st->bind(1, id);
    st->bind(2, voice_json(voice));
    (void)st->run();
  }
}

void set_nimbo_note_score(const Storage& store, std::string_view id, std::optional<int> score) {
  auto guard = db_lock::lock(store.db());
  auto read = sql::prepare(guard.conn(), "SELECT voice FROM nimbo_notes WHERE id = ?1");
  if (!read) return;
  read->bind(1, id);
  if (read->step() != SQLITE_ROW) return;
  auto text = read->text(0);
  if (!text) return;
  auto voice = voice_from_json(*text);
  if (!voice) return;
  voice->scores = {score};
  if (auto st = sql::prepare(guard.conn(), "UPDATE nimbo_notes SET voice = ?2 WHERE id = ?1")) {
    st->bind(1, id);
    st->bind(2, voice_json(*voice));
    (void)st->run();
  }
}

}  // namespace storage
