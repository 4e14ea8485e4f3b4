// The local copy of the user's Supermemory documents: when a document
// changed, how it is cut into parts for embedding, which parts and
// documents are still to be embedded or learned, which vanished from the
// service, and the record of items copied into it.
#include "storage/remote_memory/remote_memory.h"

#include <array>
#include <type_traits>

#include "core/db_lock.h"
#include "core/text.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr size_t kDocChars = 60'000;
constexpr size_t kPartChars = 3'000;
constexpr size_t kLearnChars = 6'000;

// Every row of a read, or none when the statement fails or any one row
// cannot be read: a partial list would look like documents that vanished.
template <class Map>
auto read_all(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind, Map map)
    -> std::optional<std::vector<typename std::invoke_result_t<Map, const sql::Stmt&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const sql::Stmt&>::value_type;
  auto st = sql::prepare(conn, text);
  if (!st) return std::nullopt;
  if (bind) bind(*st);
  std::vector<T> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto row = map(*st);
    if (!row) return std::nullopt;
    out.push_back(std::move(*row));
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

std::optional<std::string> first_text(const sql::Stmt& st) { return text_col(st, 0); }

// The parts of a document's text: at most its first 60000 characters, in
// pieces of at most 3000, cut after the last paragraph break, line break,
// sentence end or space in the second half of each window.
std::vector<std::string> split_parts(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kSeparators = {"\n\n", "\n", ". ", " "};
  std::vector<std::string> parts;
  const std::string whole = text::trim(text::first_chars(text, kDocChars));
  std::string_view rest = whole;
  while (!rest.empty()) {
    if (text::char_count(rest) <= kPartChars) {
      parts.push_back(text::trim(rest));
      break;
    }
    const std::string_view window = rest.substr(0, text::first_chars(rest, kPartChars).size());
    size_t cut = window.size();
    for (auto sep : kSeparators) {
      const size_t at = window.rfind(sep);
      if (at == std::string_view::npos) continue;
      if (at * 2 >= window.size()) {
        cut = at + sep.size();
        break;
      }
    }
    parts.push_back(text::trim(rest.substr(0, cut)));
    const std::string tail = text::trim(rest.substr(cut));
    rest = rest.substr(rest.size() - tail.size());
  }
  std::erase_if(parts, [](const std::string& p) { return p.empty(); });
  return parts;
}

// The row, its old parts gone and its new parts in; false at the first
// failure.
bool write_doc(sqlite3* conn, const SupermemoryDoc& doc, const std::string& key, const std::string& hash,
               const std::vector<std::string>& parts, int64_t now) {
  auto row = sql::prepare(conn,
                          "INSERT INTO supermemory_docs (key, namespace, doc_id, title, kind, url, updated_ms, "
                          "text_hash, seen_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                          "ON CONFLICT(key) DO UPDATE SET title = excluded.title, kind = excluded.kind, "
                          "url = excluded.url, updated_ms = excluded.updated_ms, text_hash = excluded.text_hash, "
                          "seen_ms = excluded.seen_ms");
  if (!row) return false;
  row->bind(1, key);
  row->bind(2, doc.namespace_);
  row->bind(3, doc.doc_id);
  row->bind(4, doc.title);
  row->bind(5, doc.kind);
  bind_opt(*row, 6, doc.url);
  row->bind(7, doc.updated_ms);
  row->bind(8, hash);
  row->bind(9, now);
  if (!row->run()) return false;
  auto gone = sql::prepare(conn, "DELETE FROM supermemory_doc_parts WHERE doc_key = ?1");
  if (!gone) return false;
  gone->bind(1, key);
  if (!gone->run()) return false;
  for (size_t n = 0; n < parts.size(); ++n) {
    auto part = sql::prepare(conn, "INSERT INTO supermemory_doc_parts (id, doc_key, n, text) VALUES (?1, ?2, ?3, ?4)");
    if (!part) return false;
    part->bind(1, fmt::format("{}#{}", key, n));
    part->bind(2, key);
    part->bind(3, static_cast<int64_t>(n));
    part->bind(4, parts[n]);
    if (!part->run()) return false;
  }
  return true;
}

}  // namespace

bool upsert_supermemory_doc(const Storage& store, const SupermemoryDoc& doc, int64_t now) {
  const std::string key = doc.namespace_ + ":" + doc.doc_id;
  const std::string hash = content_hash(doc.title + "\n" + doc.text);
  const auto parts = split_parts(doc.text);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (auto st = sql::prepare(conn, "SELECT text_hash FROM supermemory_docs WHERE key = ?1")) {
    st->bind(1, key);
    if (st->step() == SQLITE_ROW && text_col(*st, 0) == hash) {
      held::run_ignoring(conn, "UPDATE supermemory_docs SET seen_ms = ?1 WHERE key = ?2", [&](sql::Stmt& u) {
        u.bind(1, now);
        u.bind(2, key);
      });
      return false;
    }
  }
  // The row and all its parts land together or not at all: a row without
  // its parts would look unchanged to every later pass.
  sql::Transaction tx(conn);
  if (tx.began() && write_doc(conn, doc, key, hash, parts, now)) tx.commit();
  return true;
}

void touch_supermemory_doc(const Storage& store, std::string_view namespace_, std::string_view doc_id, int64_t now) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE supermemory_docs SET seen_ms = ?3 WHERE namespace = ?1 AND doc_id = ?2",
                     [&](sql::Stmt& st) {
                       st.bind(1, namespace_);
                       st.bind(2, doc_id);
                       st.bind(3, now);
                     });
}

std::optional<int64_t> supermemory_doc_updated(const Storage& store, std::string_view namespace_,
                                               std::string_view doc_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT updated_ms FROM supermemory_docs WHERE namespace = ?1 AND doc_id = ?2");
  if (!st) return std::nullopt;
  st->bind(1, namespace_);
  st->bind(2, doc_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

std::vector<std::string> supermemory_namespaces(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return read_all(guard.conn(), "SELECT DISTINCT namespace FROM supermemory_docs", {}, first_text).value_or(std::vector<std::string>{});
}

std::vector<std::string> drop_unseen_supermemory_docs(const Storage& store, std::string_view namespace_,
                                                      int64_t before) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto keys = read_all(
      conn, "SELECT key FROM supermemory_docs WHERE namespace = ?1 AND seen_ms < ?2",
      [&](sql::Stmt& st) {
        st.bind(1, namespace_);
        st.bind(2, before);
      },
      first_text);
  std::vector<std::string> dropped;
  if (!keys) return dropped;
  for (const auto& key : *keys) {
    auto by_key = [&](sql::Stmt& st) { st.bind(1, key); };
    if (auto ids = read_all(conn, "SELECT id FROM supermemory_doc_parts WHERE doc_key = ?1", by_key, first_text))
      dropped.insert(dropped.end(), ids->begin(), ids->end());
    held::run_ignoring(conn, "DELETE FROM supermemory_doc_parts WHERE doc_key = ?1", by_key);
    held::run_ignoring(conn, "DELETE FROM supermemory_docs WHERE key = ?1", by_key);
  }
  return dropped;
}

int64_t supermemory_doc_count(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT COUNT(*) FROM supermemory_docs");
  if (!st || st->step() != SQLITE_ROW) return 0;
  return st->int64(0);
}

std::vector<IndexItem> supermemory_parts_needing_index(const Storage& store, int64_t limit) {
  std::vector<IndexItem> out;
  auto guard = db_lock::lock(store.db());
  held::unindexed_supermemory_parts(guard.conn(), out, limit);
  return out;
}

std::vector<SupermemoryDocToLearn> supermemory_docs_to_learn(const Storage& store, int64_t since, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto docs = read_all(
      conn,
      "SELECT key, title, updated_ms, text_hash FROM supermemory_docs "
      "WHERE updated_ms >= ?1 AND (learned_hash IS NULL OR learned_hash <> text_hash) "
      "ORDER BY updated_ms DESC LIMIT ?2",
      [&](sql::Stmt& st) {
        st.bind(1, since);
        st.bind(2, limit);
      },
      [](const sql::Stmt& st) -> std::optional<SupermemoryDocToLearn> {
        auto key = text_col(st, 0), title = text_col(st, 1), hash = text_col(st, 3);
        auto updated = int_col(st, 2);
        if (!key || !title || !updated || !hash) return std::nullopt;
        return SupermemoryDocToLearn{std::move(*key), std::move(*title), *updated, std::move(*hash), {}};
      });
  if (!docs) return {};
  for (auto& doc : *docs) {
    auto parts = read_all(
        conn, "SELECT text FROM supermemory_doc_parts WHERE doc_key = ?1 ORDER BY n",
        [&](sql::Stmt& st) { st.bind(1, doc.key); }, first_text);
    if (!parts) continue;
    std::string joined;
    for (size_t i = 0; i < parts->size(); ++i) {
      if (i) joined += '\n';
      joined += (*parts)[i];
    }
    doc.text = text::first_chars(joined, kLearnChars);
  }
  return std::move(*docs);
}

void mark_supermemory_doc_learned(const Storage& store, std::string_view key, std::string_view hash) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE supermemory_docs SET learned_hash = ?2 WHERE key = ?1", [&](sql::Stmt& st) {
    st.bind(1, key);
    st.bind(2, hash);
  });
}

std::optional<std::string> supermemory_part_url(const Storage& store, std::string_view part_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT d.url FROM supermemory_doc_parts p JOIN supermemory_docs d ON d.key = p.doc_key "
                         "WHERE p.id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, part_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return text_col(*st, 0);
}

std::map<std::string, std::string> supermemory_pushed(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto rows = read_all(guard.conn(), "SELECT id, hash FROM supermemory_pushed", {},
                       [](const sql::Stmt& st) -> std::optional<std::pair<std::string, std::string>> {
                         auto id = text_col(st, 0), hash = text_col(st, 1);
                         if (!id || !hash) return std::nullopt;
                         return std::make_pair(std::move(*id), std::move(*hash));
                       });
  if (!rows) return {};
  return {std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end())};
}

void mark_supermemory_pushed(const Storage& store, std::string_view item_id, std::string_view hash, int64_t now) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO supermemory_pushed (id, hash, pushed_ms) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(id) DO UPDATE SET hash = excluded.hash, pushed_ms = excluded.pushed_ms",
                     [&](sql::Stmt& st) {
                       st.bind(1, item_id);
                       st.bind(2, hash);
                       st.bind(3, now);
                     });
}

void unmark_supermemory_pushed(const Storage& store, std::string_view item_id) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "DELETE FROM supermemory_pushed WHERE id = ?1",
                     [&](sql::Stmt& st) { st.bind(1, item_id); });
}

void clear_supermemory_pushed(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "DELETE FROM supermemory_pushed");
}

void set_supermemory_pushed_hashes(const Storage& store, std::string_view hash) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE supermemory_pushed SET hash = ?1", [&](sql::Stmt& st) { st.bind(1, hash); });
}

std::pair<int64_t, std::optional<int64_t>> supermemory_pushed_stats(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT COUNT(*), MAX(pushed_ms) FROM supermemory_pushed");
  if (!st || st->step() != SQLITE_ROW) return {0, std::nullopt};
  return {st->int64(0), int_col(*st, 1)};
}

}  // namespace storage

namespace storage::held {

void unindexed_supermemory_parts(sqlite3* conn, std::vector<IndexItem>& out, int64_t limit) {
  auto read = collect(
      conn,
      "SELECT p.id, d.title, p.text FROM supermemory_doc_parts p JOIN supermemory_docs d ON d.key = p.doc_key "
      "WHERE p.indexed_hash IS NULL ORDER BY d.updated_ms DESC, p.n LIMIT ?1",
      [&](sql::Stmt& st) { st.bind(1, limit); },
      [](const sql::Stmt& st) -> std::optional<IndexItem> {
        auto id = text_col(st, 0), title = text_col(st, 1), part = text_col(st, 2);
        if (!id || !title || !part) return std::nullopt;
        std::string text = text::trim(text::trim(*title) + "\n" + text::trim(*part));
        std::string hash = content_hash(text);
        return IndexItem{NoteKind::smdoc, std::move(*id), std::move(text), std::move(hash)};
      },
      "", "");
  if (read) out.insert(out.end(), std::make_move_iterator(read->begin()), std::make_move_iterator(read->end()));
}

}  // namespace storage::held
