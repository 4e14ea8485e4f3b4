#pragma once
// What a Storage handle holds; shared by the storage sources only.
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/db_lock.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The mail classifier's decoded examples (storage/mail/).
struct MailExampleCache;
// The people store's known-people set and indexed blurbs (storage/people/).
struct PeopleCaches;
// Kept match lists of common search phrases (events/search.cpp).
struct PhraseMatches;

// Read-only connections of the handle, for searches: the write-ahead log
// lets them read while the one writing connection works, so a long search
// keeps neither capture nor the job worker waiting. Nothing writes through
// them.
struct ReaderPool {
  ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;
  ~ReaderPool();
  std::vector<sqlite3*> all;
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<sqlite3*> idle;  // guarded by mutex
};

// Text wiped from memory when it goes.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// Copies the write-ahead log back into the main file on a connection of
// its own, outside the lock, whenever a commit leaves the log past half its
// bound (maintenance.cpp). One thread, started on first need.
struct LogCopier {
  LogCopier() = default;
  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;
  ~LogCopier() {
    {
      std::lock_guard g(mutex);
      stop = true;
    }
    wake.notify_all();
    done.notify_all();
    if (thread.joinable()) thread.join();
  }
  std::mutex mutex;
  std::condition_variable wake;
  // Notified when a pass ends (copying goes false under mutex).
  std::condition_variable done;
  bool wanted = false;  // guarded by mutex
  bool stop = false;    // guarded by mutex
  std::thread thread;   // started under mutex
  // Asked and not done yet: commits meanwhile ask nothing more.
  std::atomic<bool> copying{false};
  // A pass that readers kept from copying everything is not asked again
  // before the log holds this many frames.
  std::atomic<int64_t> retry_frames{0};
};

struct Storage::Inner {
  explicit Inner(sqlite3* c) : conn(c), db(c) { sql::keep_statements(c); }
  ~Inner() {
    // Its thread reads the fields below.
    log_copier.reset();
    readers.reset();
    if (merge_conn) sqlite3_close_v2(merge_conn);
    sql::forget_statements(conn);
    sqlite3_close_v2(conn);
  }
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  sqlite3* conn;
  db_lock::DbLock db;
  // The database file (its size is the storage pressure).
  std::filesystem::path path;
  // The key as given to the engine ("x'...'"), for short-lived read-only
  // connections of our own; the engine keeps it for the life of `conn`
  // anyway.
  WipedText key_spec;

  // Settings cache: the value last read or written per key, or the fact that
  // the key was found absent. Never held together with the database lock.
  std::mutex settings_mutex;
  std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>> settings;

  // The newest compression dictionary: set once by the first read that
  // finds one, then read without any lock for the life of the handle.
  std::mutex zdict_mutex;
  std::optional<std::string> zdict_bytes;  // written once, under zdict_mutex
  std::atomic<bool> zdict_set{false};
  // Set when a read found no dictionary: until compression stores one (and
  // sets the cell), reads of events do not ask the table again.
  std::atomic<bool> zdict_none{false};
  // The look for texts to train one from: the newest event id when it last
  // found too few (the lowest integer: no look yet), and how many long
  // captures it had found then. A pass looks again only past that id.
  std::atomic<int64_t> zdict_looked_to{std::numeric_limits<int64_t>::min()};
  std::atomic<int64_t> zdict_long_found{0};
  // Compression passes start above this id: every old event below it was
  // compressed or found not to shrink. Without it, texts too short to
  // shrink would fill every batch and stop compression for good.
  // Below zero until read from the store's settings.
  std::atomic<int64_t> compress_floor{-1};

  // Made on first use by the mail classifier; lives as long as the handle.
  std::once_flag mail_examples_once;
  std::shared_ptr<MailExampleCache> mail_examples;

  // Made on first use by the people store; lives as long as the handle.
  std::once_flag people_caches_once;
  std::shared_ptr<PeopleCaches> people_caches;

  // Made on first use by the event search; lives as long as the handle.
  std::once_flag phrase_matches_once;
  std::shared_ptr<PhraseMatches> phrase_matches;

  // Empty when none could be opened: searches then use the connection
  // behind the lock.
  std::unique_ptr<ReaderPool> readers;

  // The write-ahead log's bound (maintenance.cpp): the bytes one frame
  // takes, and the frame count below which no new try is made after one
  // that readers kept from finishing. Both used under the lock only.
  int64_t log_frame_bytes = 4096 + 24;
  int64_t log_retry_frames = 0;
  std::unique_ptr<LogCopier> log_copier = std::make_unique<LogCopier>();

  // Captures written since the full-text index was last merged
  // (maintenance.cpp).
  std::atomic<int64_t> fts_writes_unmerged{0};
  // The full-text index is merged on a connection of its own, opened on
  // the first merge, so a merge keeps only writers waiting (maintenance.cpp).
  // Null when it could not be opened: merges then take the lock.
  std::mutex merge_mutex;
  bool merge_conn_tried = false;  // guarded by merge_mutex
  sqlite3* merge_conn = nullptr;  // used under merge_mutex
};

// Counts one capture's write to the full-text index. Declared before the
// capture takes the lock, it ends after the hold: when no housekeeping pass
// has merged the index for many captures, the capture's thread merges it
// then, in slices under holds of their own, never inside its commit.
class FtsWriteNote {
 public:
  explicit FtsWriteNote(const Storage& store) : store_(store) {}
  FtsWriteNote(const FtsWriteNote&) = delete;
  FtsWriteNote& operator=(const FtsWriteNote&) = delete;
  ~FtsWriteNote();

 private:
  const Storage& store_;
};

// The write-ahead log is copied back outside the lock once it passes half
// of this, and cut back to nothing by a commit once it reaches the ceiling,
// so the file beside the database never grows past it between checkpoints.
constexpr int64_t kLogBoundBytes = int64_t{64} << 20;
constexpr int64_t kLogCeilingBytes = kLogBoundBytes / 4 * 3;
// What the engine leaves of the log's file when it starts the log again.
constexpr int64_t kLogKeptBytes = int64_t{4} << 20;
// Watches every commit of the handle's connection for the log's bound.
void bound_log(Storage::Inner& in);

// A read-only connection to the file at `path`, keyed with `key_spec` (the
// key as given to the engine), with the usual busy timeout; closed when the
// pointer goes. The engine's error text when it cannot be opened or keyed.
using OwnedConn = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
Result<OwnedConn> open_read_only(const std::filesystem::path& path, const std::string& key_spec);
// The same, writable (checkpoints write the main file, merges the index),
// for a file that exists.
Result<OwnedConn> open_for_checkpoints(const std::filesystem::path& path, const std::string& key_spec);

// Lets the idle readers of every open handle drop their cached pages (each
// holds up to 16 MB as searches fill it, and any write makes them stale).
// Run when the program has been quiet a while, before the allocator's free
// pages go back to the system; returns the bytes let go.
int64_t release_idle_reader_memory();

// A connection to read with: one of the handle's readers while it is free
// (waiting for one when all are taken), or the lock's connection when the
// handle has none. Released at the end of its scope.
class ReadConn {
 public:
  explicit ReadConn(const Storage& store, std::source_location site = std::source_location::current());
  ReadConn(const ReadConn&) = delete;
  ReadConn& operator=(const ReadConn&) = delete;
  ~ReadConn();
  sqlite3* conn() const { return conn_; }

 private:
  ReaderPool* pool_ = nullptr;
  std::optional<db_lock::DbGuard> guard_;
  sqlite3* conn_ = nullptr;
};

// Adds the full-text function the event search ranks with
// (events/search.cpp) to a connection.
void register_search_functions(sqlite3* conn);

// The full-text engine's interface on a connection (events/terms.cpp).
fts5_api* fts5_of(sqlite3* conn);

// Adds quillet_event_terms, which the triggers keeping event_terms call, to
// a connection that writes events (events/terms.cpp).
void register_event_terms(sqlite3* conn);

// Adds the temporary triggers that keep event_terms up with this
// connection's writes to events (and count them in event_terms_writes); the
// schema's event_terms_writes and quillet_event_terms must be in place.
Result<void> count_event_terms_here(sqlite3* conn);

// The words the index makes of a text, in order (null when its tokenizer
// cannot be reached).
std::optional<std::vector<std::string>> index_tokens(sqlite3* conn, std::string_view text);

// Whether event_terms holds the counts (its one-time fill is done).
bool event_terms_counted(sqlite3* conn);

// The open sequence on `path`: get_key is asked once the file is open (the
// keyring may prompt). Every failure is fatal.
Storage::Inner* open_sequence(const std::filesystem::path& path, const std::function<std::string()>& get_key,
                              const MarkFn& mark);

}  // namespace storage
