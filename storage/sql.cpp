// Statement helpers over the SQLite C interface, shared by every store area.
#include "storage/sql.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "storage/storage.h"

namespace storage::sql {

std::string errmsg(sqlite3* conn) {
  const char* m = conn ? sqlite3_errmsg(conn) : nullptr;
  return m ? std::string(m) : std::string("unknown database error");
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    conn_ = o.conn_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Stmt::bind(int index, std::string_view text) {
  // An empty view may carry no pointer; the engine would read that as NULL.
  const char* data = text.data() ? text.data() : "";
  return sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Stmt::bind(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }

int Stmt::bind_blob(int index, std::string_view bytes) {
  return sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

int Stmt::bind_null(int index) { return sqlite3_bind_null(stmt_, index); }

int Stmt::step() { return sqlite3_step(stmt_); }

Result<void> Stmt::run() {
  int rc;
  while ((rc = step()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return fail(error());
  return {};
}

std::optional<std::string> Stmt::text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p ? p : "", p ? static_cast<size_t>(n) : 0);
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Transaction::Transaction(sqlite3* conn, bool immediate)
    : conn_(conn), open_(exec(conn, immediate ? "BEGIN IMMEDIATE" : "BEGIN").has_value()) {}

Transaction::~Transaction() {
  if (open_) (void)exec(conn_, "ROLLBACK");
}

bool Transaction::commit() {
  if (!open_ || !exec(conn_, "COMMIT")) return false;
  open_ = false;
  return true;
}

Savepoint::Savepoint(sqlite3* conn) : conn_(conn), open_(exec(conn, "SAVEPOINT held_change").has_value()) {}

Savepoint::~Savepoint() {
  if (open_) (void)exec(conn_, "ROLLBACK TO held_change; RELEASE held_change");
}

bool Savepoint::release() {
  if (!open_) return false;
  if (!exec(conn_, "RELEASE held_change")) return false;  // the destructor rolls back
  open_ = false;
  return true;
}

Result<Stmt> prepare(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(errmsg(conn));
  }
  return Stmt(conn, stmt);
}

namespace {

// The statements kept, per connection that keeps them: each text's idle
// statements (more than one only where a text was in use twice at once).
// A connection keeps at most kKeptTexts texts; past that, what comes back
// is finalised.
constexpr size_t kKeptTexts = 64;
struct KeptConn {
  std::unordered_map<std::string, std::vector<Stmt>> idle;
};
std::mutex g_kept_mutex;
std::unordered_map<sqlite3*, KeptConn>& kept_conns() {
  static auto* all = new std::unordered_map<sqlite3*, KeptConn>();  // never destroyed: used at exit
  return *all;
}

}  // namespace

void keep_statements(sqlite3* conn) {
  std::lock_guard lock(g_kept_mutex);
  kept_conns().try_emplace(conn);
}

void forget_statements(sqlite3* conn) {
  KeptConn gone;
  {
    std::lock_guard lock(g_kept_mutex);
    auto it = kept_conns().find(conn);
    if (it == kept_conns().end()) return;
    gone = std::move(it->second);
    kept_conns().erase(it);
  }
  // Finalised here, outside the lock, as `gone` goes.
}

Result<KeptStmt> prepare_kept(sqlite3* conn, std::string_view sql) {
  std::string text(sql);
  bool keeps = false;
  {
    std::lock_guard lock(g_kept_mutex);
    auto it = kept_conns().find(conn);
    if (it != kept_conns().end()) {
      keeps = true;
      auto found = it->second.idle.find(text);
      if (found != it->second.idle.end() && !found->second.empty()) {
        Stmt st = std::move(found->second.back());
        found->second.pop_back();
        return KeptStmt(std::move(st), std::move(text), true);
      }
    }
  }
  return KeptStmt(TRY(prepare(conn, sql)), std::move(text), keeps);
}

KeptStmt::~KeptStmt() {
  if (!keep_ || !raw()) return;
  // Reset at once: a statement left stepping holds its read of the file
  // open (and the write-ahead log from being copied back), and a bound
  // pointer must not outlive what it points at.
  sqlite3_reset(raw());
  sqlite3_clear_bindings(raw());
  sqlite3* conn = sqlite3_db_handle(raw());
  std::lock_guard lock(g_kept_mutex);
  auto it = kept_conns().find(conn);
  if (it == kept_conns().end()) return;
  auto& idle = it->second.idle;
  if (idle.size() >= kKeptTexts && !idle.contains(text_)) return;
  idle[text_].push_back(std::move(static_cast<Stmt&>(*this)));
}

Result<void> exec(sqlite3* conn, const char* batch) {
  char* err = nullptr;
  int rc = sqlite3_exec(conn, batch, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : errmsg(conn);
    sqlite3_free(err);
    return fail(std::move(msg));
  }
  return {};
}

Result<std::optional<std::string>> query_text(sqlite3* conn, std::string_view sql) {
  auto stmt = TRY(prepare(conn, sql));
  int rc = stmt.step();
  if (rc == SQLITE_ROW) return stmt.text(0);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  return fail(stmt.error());
}

}  // namespace storage::sql

namespace storage {

[[noreturn]] void unrecoverable(std::string_view message, std::string_view error) {
  throw StorageError(fmt::format("{}: {}", message, error));
}

int64_t now_ms_checked() {
  int64_t now = vclock::get().now_ms();
  if (now < 0) throw StorageError("system clock before UNIX epoch");
  return now;
}

std::vector<std::pair<std::string, std::string>> text_pairs(std::string_view json_text) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parsed = jsonx::parse_strict(json_text);
  if (!parsed || !parsed->is_array()) return {};
  for (const auto& pair : *parsed) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return {};
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

std::string text_pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [a, b] : pairs) out.push_back({a, b});
  return jsonx::dump_checked(out).value_or("[]");
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                       : std::numeric_limits<int64_t>::min();
  return out;
}
int64_t now_ms_or_zero() { return std::max<int64_t>(vclock::get().now_ms(), 0); }

std::string id_list(std::span<const int64_t> ids) {
  std::string out;
  out.reserve(ids.size() * 8);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(',');
    out += fmt::format("{}", ids[i]);
  }
  return out;
}

std::string marks(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

std::string like_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<int64_t> int_col(const sql::Stmt& row, int col) {
  if (sqlite3_column_type(row.raw(), col) != SQLITE_INTEGER) return std::nullopt;
  return row.int64(col);
}

std::optional<std::string> text_col(const sql::Stmt& row, int col) {
  if (sqlite3_column_type(row.raw(), col) != SQLITE_TEXT) return std::nullopt;
  return row.text(col);
}

bool nullable_text_col(const sql::Stmt& row, int col, std::optional<std::string>& out) {
  out = text_col(row, col);
  return out || row.is_null(col);
}

bool nullable_int_col(const sql::Stmt& row, int col, std::optional<int64_t>& out) {
  out = int_col(row, col);
  return out || row.is_null(col);
}

std::optional<std::string> blob_col(const sql::Stmt& row, int col) {
  if (row.is_null(col)) return std::nullopt;
  const auto* p = static_cast<const char*>(sqlite3_column_blob(row.raw(), col));
  int n = sqlite3_column_bytes(row.raw(), col);
  return std::string(p ? p : "", p ? static_cast<size_t>(n) : 0);
}

}  // namespace storage

namespace storage::held {

int64_t run_ignoring(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, text);
  if (!st) return 0;
  if (bind) bind(*st);
  if (!st->run()) return 0;
  return sqlite3_changes(conn);
}

std::vector<std::string> column_texts(sqlite3* conn, std::string_view text,
                                      const std::function<void(sql::Stmt&)>& bind) {
  std::vector<std::string> out;
  auto st = sql::prepare(conn, text);
  if (!st) return out;
  if (bind) bind(*st);
  while (st->step() == SQLITE_ROW)
    if (auto t = st->text(0)) out.push_back(*t);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

}  // namespace storage::held
