// Opening the encrypted database: the legacy move, the key, the key check,
// the pragmas and the schema. Every failure stops the program and leaves the
// file and the keyring item as they were.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/fatal.h"
#include "core/heap_trim.h"
#include "core/log.h"
#include "storage/schema/schema.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLegacyBackup = "vellory.pre-encryption.db.bak";
// The files the engine keeps beside a database, named by appending to its
// name: the write-ahead log, its index and the rollback journal.
constexpr const char* kSidecars[] = {"-wal", "-shm", "-journal"};

fs::path sidecar(const fs::path& db, const char* suffix) { return fs::path(db.native() + suffix); }

[[noreturn]] void die(std::string_view message, std::string_view error) {
  vfatal::fatal(fmt::format("{}: {}", message, error));
}

// Wipes secret bytes however the scope is left.
struct Wipe {
  std::string& s;
  ~Wipe() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
  }
};

struct CloseConn {
  void operator()(sqlite3* c) const { sqlite3_close_v2(c); }
};

// A file whose first 16 bytes are the plaintext SQLite header was written
// before encryption; it is moved aside once and never read again.
void move_aside_legacy(const fs::path& path) {
  std::array<char, 16> head{};
  {
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.read(head.data(), head.size())) return;
  }
  static constexpr char kHeader[] = "SQLite format 3";  // and its zero byte
  static_assert(sizeof kHeader == 16);
  if (!std::equal(head.begin(), head.end(), kHeader)) return;
  fs::path backup = path.parent_path() / kLegacyBackup;
  vlog::info("storage", "\"{}\" is an unencrypted pre-SQLCipher database -- moving it to \"{}\" and starting a fresh encrypted one",
             path.string(), backup.string());
  // Its log and index go with it, before it: left at the path they would
  // be taken for the fresh file's (the engine drops a log beside an empty
  // database), and the backup would lose its last writes. One an older
  // backup left behind would be read as this one's, so it goes.
  for (const char* suffix : kSidecars) {
    const fs::path from = sidecar(path, suffix), to = sidecar(backup, suffix);
    if (::rename(from.c_str(), to.c_str()) == 0) continue;
    if (errno == ENOENT && (::unlink(to.c_str()) == 0 || errno == ENOENT)) continue;
    die("failed to move aside legacy plaintext database", std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(path, backup, ec);
  if (ec) die("failed to move aside legacy plaintext database", ec.message());
}

// The database and the files beside it are the owner's alone. The engine
// gives its log and index the database's own mode, so a new database is
// made 0600 before the engine opens it (exclusively: no connection of ours
// holds it yet), and files an older run left open to others are narrowed.
void make_private(const fs::path& path) {
  if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  } else if (errno != EEXIST) {
    die("failed to open vellory.db", std::strerror(errno));
  }
  std::vector<fs::path> files{path};
  for (const char* suffix : kSidecars) files.push_back(sidecar(path, suffix));
  for (const auto& file : files)
    if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT)
      vlog::info("storage", "could not make \"{}\" private: {}", file.string(), std::strerror(errno));
}

// The engine counts every allocation under one process-wide mutex unless
// told not to before its first use: searches running side by side then
// queued on it for every statement they prepared and every row they read.
// Nothing here reads those counts. Told as the program loads, before
// anything can open a database.
[[maybe_unused]] const bool g_engine_without_memory_counts = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// As many as the searches running side by side use at once: four questions
// each read their hits' rows while the term pool's four threads search
// their words. An idle one gives its pages back when the program is quiet.
constexpr int kReaders = 8;
constexpr int64_t kReaderCacheKiB = 16'384;
// The engine's own default.
constexpr int64_t kLeastReaderCacheKiB = 2'048;

// A reader's room for pages: a thirty-second of the store, between the
// engine's default and kReaderCacheKiB. The size records take about a
// fiftieth of the store at any size, so they still fit; a larger room
// only let each of eight readers keep its own copy of much of a small
// store (20 MB after one question at 100,000 events).
int64_t reader_cache_kib(const fs::path& path) {
  std::error_code ec;
  const auto bytes = fs::file_size(path, ec);
  if (ec) return kReaderCacheKiB;
  return std::clamp<int64_t>(static_cast<int64_t>(bytes / 1024 / 32), kLeastReaderCacheKiB, kReaderCacheKiB);
}

// The pools of every open handle, for release_idle_reader_memory.
std::mutex g_pools_mutex;
std::set<ReaderPool*>& live_pools() {
  static auto* pools = new std::set<ReaderPool*>();
  return *pools;
}

// The handle's read-only connections, keyed like the writing one; a reader
// that cannot be opened is left out (searches then share fewer, or the
// lock's connection), never fatal.
std::unique_ptr<ReaderPool> open_readers(const fs::path& path, const std::string& spec) {
  // A quiet program lets its readers' pages go with the allocator's.
  static std::once_flag hooked;
  std::call_once(hooked, [] { heap_trim::before_trim([] { (void)release_idle_reader_memory(); }); });
  auto pool = std::make_unique<ReaderPool>();
  const int64_t cache_kib = reader_cache_kib(path);
  for (int i = 0; i < kReaders; ++i) {
    // The first read proves the key.
    auto conn = open_read_only(path, spec);
    if (conn)
      if (auto read = sql::query_text(conn->get(), "SELECT count(*) FROM sqlite_master"); !read)
        conn = fail(read.error());
    if (!conn) {
      vlog::info("storage", "a read-only connection could not be opened: {}", conn.error());
      break;
    }
    sqlite3_extended_result_codes(conn->get(), 1);
    register_search_functions(conn->get());
    // Room for the pages a search reads again and again (the word index's
    // size records, 12 MB at a million events): the engine's 2 MB default
    // read and decrypted them afresh for every word. Filled only as read.
    (void)sql::exec(conn->get(), fmt::format("PRAGMA cache_size = -{}", cache_kib).c_str());
    sql::keep_statements(conn->get());
    pool->all.push_back(conn->get());
    pool->idle.push_back(conn->release());
  }
  if (pool->all.empty()) return nullptr;
  // Seen by a trim only once its readers are all in: a trim that walked it
  // while they were added read the list as it grew.
  std::lock_guard lock(g_pools_mutex);
  live_pools().insert(pool.get());
  return pool;
}

}  // namespace

namespace {

Result<OwnedConn> open_keyed(const fs::path& path, const std::string& key_spec, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, "unix-excl");
  OwnedConn conn(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return fail(raw ? sql::errmsg(raw) : std::string(sqlite3_errstr(rc)));
  if (sqlite3_key(conn.get(), key_spec.data(), static_cast<int>(key_spec.size())) != SQLITE_OK)
    return fail(sql::errmsg(conn.get()));
  sqlite3_busy_timeout(conn.get(), 5000);
  return conn;
}

}  // namespace

ReaderPool::ReaderPool() = default;

ReaderPool::~ReaderPool() {
  {
    std::lock_guard lock(g_pools_mutex);
    live_pools().erase(this);
  }
  for (sqlite3* c : all) {
    sql::forget_statements(c);
    sqlite3_close_v2(c);
  }
}

int64_t release_idle_reader_memory() {
  int64_t released = 0;
  std::lock_guard pools(g_pools_mutex);
  for (ReaderPool* pool : live_pools()) {
    // Only idle readers, each while the pool's mutex keeps it idle: the
    // connections have no mutex of their own.
    std::lock_guard lock(pool->mutex);
    for (sqlite3* conn : pool->idle) {
      int used = 0, high = 0;
      sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
      (void)sqlite3_db_release_memory(conn);
      int after = 0;
      sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_USED, &after, &high, 0);
      released += used - after;
    }
  }
  return released;
}

Result<OwnedConn> open_read_only(const fs::path& path, const std::string& key_spec) {
  return open_keyed(path, key_spec, SQLITE_OPEN_READONLY);
}

Result<OwnedConn> open_for_checkpoints(const fs::path& path, const std::string& key_spec) {
  return open_keyed(path, key_spec, SQLITE_OPEN_READWRITE);
}

ReadConn::ReadConn(const Storage& store, std::source_location site) {
  pool_ = store.inner().readers.get();
  if (!pool_) {
    guard_.emplace(db_lock::lock(store.db(), site));
    conn_ = guard_->conn();
    return;
  }
  std::unique_lock lock(pool_->mutex);
  pool_->freed.wait(lock, [&] { return !pool_->idle.empty(); });
  conn_ = pool_->idle.back();
  pool_->idle.pop_back();
}

ReadConn::~ReadConn() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->idle.push_back(conn_);
  }
  pool_->freed.notify_one();
}

Storage::Inner* open_sequence(const fs::path& path, const std::function<std::string()>& get_key,
                              const MarkFn& mark) {
  auto note = [&](std::string_view m) {
    if (mark) mark(m);
  };
  move_aside_legacy(path);
  make_private(path);

  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, "unix-excl");
  std::unique_ptr<sqlite3, CloseConn> conn(raw);
  if (rc != SQLITE_OK) die("failed to open vellory.db", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(conn.get(), 1);
  sqlite3_busy_timeout(conn.get(), 5000);

  // A plain SQLite loaded into the process (the web view brings one) could
  // stand in for the encrypting engine and write the database in the clear.
  auto cipher = sql::query_text(conn.get(), "PRAGMA cipher_version");
  if (!cipher || !*cipher || (*cipher)->empty())
    die("failed to open vellory.db", "the database engine has no encryption (cipher_version is empty)");
  note("database file opened");

  std::string key = get_key();
  Wipe wipe_key{key};
  note("database key from the keychain");

  // A raw key: 64 hex digits in x'...', so no key derivation runs.
  std::string spec = "x'";
  spec.reserve(3 + key.size() * 2);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : key) {
    spec.push_back(kHex[b >> 4]);
    spec.push_back(kHex[b & 15]);
  }
  spec.push_back('\'');
  Wipe wipe_spec{spec};
  if (key.size() != 32) die("failed to set SQLCipher encryption key", "the key is not 32 bytes");
  if (sqlite3_key(conn.get(), spec.data(), static_cast<int>(spec.size())) != SQLITE_OK)
    die("failed to set SQLCipher encryption key", sql::errmsg(conn.get()));

  // The first statement that decrypts a page: a wrong key or a damaged
  // first page fails here, before anything is written.
  if (auto r = sql::query_text(conn.get(), "SELECT count(*) FROM sqlite_master"); !r)
    die("failed to verify database encryption key -- the Keychain key doesn't match this database, or it's corrupted",
        r.error());
  // A file cut inside a page still decrypts its first page, and the cut page
  // would only be met later: refuse it here, before anything is written.
  std::error_code size_ec;
  auto size = std::filesystem::file_size(path, size_ec);
  auto page = sql::query_text(conn.get(), "PRAGMA page_size");
  if (!size_ec && page && *page) {
    auto page_size = std::stoull(**page);
    if (page_size > 0 && size % page_size != 0)
      die("failed to verify database encryption key -- the Keychain key doesn't match this database, or it's corrupted",
          fmt::format("the file is truncated ({} bytes is not a whole number of {}-byte pages)", size, page_size));
  }
  note("database key verified (first page decrypted)");

  if (auto r = sql::exec(conn.get(),
                         "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                         "PRAGMA wal_autocheckpoint = 0; PRAGMA mmap_size = 0; PRAGMA foreign_keys = ON;");
      !r)
    die("failed to apply SQLite hardening pragmas", r.error());
  // This engine's build leaves foreign keys off by default; every
  // REFERENCES clause of the schema relies on them.
  auto fk = sql::query_text(conn.get(), "PRAGMA foreign_keys");
  if (!fk || !*fk || **fk != "1") die("failed to apply SQLite hardening pragmas", "foreign keys could not be enabled");
  note("database in WAL mode");

  // The log's file is cut back whenever the log starts again (the log's
  // bound, maintenance.cpp).
  if (auto r = sql::exec(conn.get(), fmt::format("PRAGMA journal_size_limit = {}", kLogKeptBytes).c_str()); !r)
    die("failed to apply SQLite hardening pragmas", r.error());

  init_schema(conn.get());
  register_search_functions(conn.get());
  note("database schema applied");
  auto readers = open_readers(path, spec);
  auto* inner = new Storage::Inner(conn.release());
  inner->path = path;
  inner->readers = std::move(readers);
  inner->key_spec.text = spec;
  bound_log(*inner);
  return inner;
}

Storage::Storage(std::unique_ptr<Inner> inner) : in_(std::move(inner)) {}
Storage::Storage(Storage&&) noexcept = default;
Storage::~Storage() = default;

db_lock::DbLock& Storage::db() const { return in_->db; }

Storage Storage::open_at(const fs::path& path, std::string key, const MarkFn& mark) {
  Wipe wipe{key};
  return Storage(std::unique_ptr<Inner>(open_sequence(path, [&key] { return std::move(key); }, mark)));
}

}  // namespace storage
