#pragma once
// What a Storage handle holds; shared by the storage sources only.
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/db_lock.h"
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

struct Storage::Inner {
  explicit Inner(sqlite3* c) : conn(c), db(c) {}
  ~Inner() { sqlite3_close_v2(conn); }
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  sqlite3* conn;
  db_lock::DbLock db;
  // The database file (its size is the storage pressure).
  std::filesystem::path path;

  // Settings cache: the value last read or written per key, or the fact that
  // the key was found absent. Never held together with the database lock.
  std::mutex settings_mutex;
  std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>> settings;

  // The newest compression dictionary: set once by the first read that
  // finds one, then read without any lock for the life of the handle.
  std::mutex zdict_mutex;
  std::optional<std::string> zdict_bytes;  // written once, under zdict_mutex
  std::atomic<bool> zdict_set{false};
  // Compression passes start above this id: every old event below it was
  // compressed or found not to shrink. Without it, texts too short to
  // shrink would fill every batch and stop compression for good.
  std::atomic<int64_t> compress_floor{0};

  // Made on first use by the mail classifier; lives as long as the handle.
  std::once_flag mail_examples_once;
  std::shared_ptr<MailExampleCache> mail_examples;

  // Made on first use by the people store; lives as long as the handle.
  std::once_flag people_caches_once;
  std::shared_ptr<PeopleCaches> people_caches;
};

// Adds the full-text function the event search ranks with
// (events/search.cpp) to a connection.
void register_search_functions(sqlite3* conn);

// The open sequence on `path`: get_key is asked once the file is open (the
// keyring may prompt). Every failure is fatal.
Storage::Inner* open_sequence(const std::filesystem::path& path, const std::function<std::string()>& get_key,
                              const MarkFn& mark);

}  // namespace storage
