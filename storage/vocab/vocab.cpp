// The dictation vocabulary: learning entries from corrections, typing and
// the user's own edits, reading them in the order dictation wants them, and
// the per-dictation record of fixes.
#include "storage/vocab/vocab.h"

#include <algorithm>

#include "core/db_lock.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr size_t kMaxTextChars = 300;
constexpr size_t kMaxApps = 12;

int source_rank(std::string_view source) {
  if (source == "you") return 5;
  if (source == "corrected") return 4;
  if (source == "calls") return 3;
  if (source == "typed") return 2;
  if (source == "memory") return 1;
  return 0;
}

// The apps list with the app added when it is new and there is room.
std::string with_app(std::string_view stored, const std::string& app) {
  std::vector<std::string> apps;
  size_t start = 0;
  while (start <= stored.size()) {
    size_t comma = stored.find(',', start);
    if (comma == std::string_view::npos) comma = stored.size();
    if (comma > start) apps.emplace_back(stored.substr(start, comma - start));
    start = comma + 1;
  }
  if (!app.empty() && std::find(apps.begin(), apps.end(), app) == apps.end() && apps.size() < kMaxApps)
    apps.push_back(app);
  std::string out;
  for (const auto& a : apps) out += (out.empty() ? "" : ",") + a;
  return out;
}

std::optional<vocab_store::VocabRow> read_row(const sql::Stmt& st) {
  auto id = text_col(st, 0), kind = text_col(st, 1), text = text_col(st, 2), heard = text_col(st, 3),
       source = text_col(st, 4), apps = text_col(st, 6), state = text_col(st, 7);
  auto count = int_col(st, 5), created = int_col(st, 8), last = int_col(st, 9);
  if (!id || !kind || !text || !heard || !source || !apps || !state || !count || !created || !last)
    return std::nullopt;
  return vocab_store::VocabRow{std::move(*id),   std::move(*kind),  std::move(*text),  std::move(*heard),
                               std::move(*source), *count,          std::move(*apps),  std::move(*state),
                               *created,          *last};
}

}  // namespace

nlohmann::ordered_json vocab_row_json(const vocab_store::VocabRow& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["kind"] = r.kind;
  j["text"] = r.text;
  j["heard"] = r.heard;
  j["source"] = r.source;
  j["count"] = r.count;
  j["apps"] = r.apps;
  j["state"] = r.state;
  j["created_at"] = r.created_at;
  j["last_at"] = r.last_at;
  return j;
}

bool vocab_learn(const Storage& store, std::string_view kind, std::string_view text, std::string_view heard,
                 std::string_view source, std::string_view app_name, std::string_view state, int64_t now) {
  const std::string written = text::trim(text);
  const std::string said = text::trim(heard);
  if (written.empty() || text::char_count(written) > kMaxTextChars) return false;
  const std::string app = text::to_lower(text::trim(app_name));
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (auto st = sql::prepare(conn,
                             "SELECT id, source, apps, state FROM vocab "
                             "WHERE kind = ?1 AND lower(heard) = lower(?2) AND lower(text) = lower(?3)")) {
    st->bind(1, kind);
    st->bind(2, said);
    st->bind(3, written);
    if (st->step() == SQLITE_ROW) {
      auto id = text_col(*st, 0), stored_source = text_col(*st, 1), apps = text_col(*st, 2),
           stored_state = text_col(*st, 3);
      if (id && stored_source && apps && stored_state) {
        if (*stored_state == "off") return false;
        const std::string_view kept =
            source_rank(source) > source_rank(*stored_source) ? source : std::string_view(*stored_source);
        held::run_ignoring(conn, "UPDATE vocab SET count = count + 1, source = ?2, apps = ?3, last_at = ?4 WHERE id = ?1",
                           [&](sql::Stmt& u) {
                             u.bind(1, *id);
                             u.bind(2, kept);
                             u.bind(3, with_app(*apps, app));
                             u.bind(4, now);
                           });
        return false;
      }
    }
  }
  return held::run_ignoring(conn,
                            "INSERT INTO vocab (id, kind, text, heard, source, count, apps, state, created_at, last_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8, ?8)",
                            [&](sql::Stmt& st) {
                              st.bind(1, uuid::v4());
                              st.bind(2, kind);
                              st.bind(3, written);
                              st.bind(4, said);
                              st.bind(5, source);
                              st.bind(6, app);
                              st.bind(7, state);
                              st.bind(8, now);
                            }) > 0;
}

std::vector<vocab_store::VocabRow> vocab_rows(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto rows = collect(guard.conn(),
                      "SELECT id, kind, text, heard, source, count, apps, state, created_at, last_at FROM vocab "
                      "WHERE state != 'off' ORDER BY last_at DESC LIMIT 2000",
                      {}, read_row, "", "");
  if (!rows) return {};
  std::stable_sort(rows->begin(), rows->end(), [](const vocab_store::VocabRow& a, const vocab_store::VocabRow& b) {
    const int ra = source_rank(a.source), rb = source_rank(b.source);
    if (ra != rb) return ra > rb;
    if (a.count != b.count) return a.count > b.count;
    return a.last_at > b.last_at;
  });
  return std::move(*rows);
}

std::set<std::string> vocab_removed(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto words = held::column_texts(guard.conn(), "SELECT lower(text) FROM vocab WHERE state = 'off' AND kind = 'word'");
  return {words.begin(), words.end()};
}

bool vocab_set_state(const Storage& store, std::string_view id, std::string_view state) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(), "UPDATE vocab SET state = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
           st.bind(1, id);
           st.bind(2, state);
         }) > 0;
}

std::vector<std::string> vocab_rows_all_for(const Storage& store, std::string_view kind, std::string_view heard,
                                            std::string_view text) {
  auto guard = db_lock::lock(store.db());
  return held::column_texts(guard.conn(),
                            "SELECT id FROM vocab WHERE kind = ?1 AND lower(heard) = lower(?2) AND lower(text) = lower(?3)",
                            [&](sql::Stmt& st) {
                              st.bind(1, kind);
                              st.bind(2, heard);
                              st.bind(3, text);
                            });
}

void dictation_fix_record(const Storage& store, bool fixed, int64_t at) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "INSERT INTO dictation_fixes (at, fixed) VALUES (?1, ?2)", [&](sql::Stmt& st) {
    st.bind(1, at);
    st.bind(2, int64_t{fixed ? 1 : 0});
  });
}

std::pair<int64_t, int64_t> dictation_fix_counts(const Storage& store, int64_t start, int64_t end) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT COUNT(*), COALESCE(SUM(fixed), 0) FROM dictation_fixes WHERE at >= ?1 AND at < ?2");
  if (!st) return {0, 0};
  st->bind(1, start);
  st->bind(2, end);
  if (st->step() != SQLITE_ROW) return {0, 0};
  return {st->int64(0), st->int64(1)};
}

}  // namespace storage
