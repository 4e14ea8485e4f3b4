#pragma once
// The encrypted database: one SQLCipher connection behind the database lock,
// the settings cache, and the schema that every start brings up to date.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db_lock.h"
#include "core/result.h"

struct sqlite3;

namespace storage {

// A write that failed: it unwinds the calling operation (leaving the
// database lock marked abandoned for the next taker to recover). The
// message begins "failed to" and ends with the engine's error.
class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& message) : std::runtime_error(message) {}
};

// One standing instruction of the user.
struct Instruction {
  std::string id;
  std::string kind;
  std::string text;
  int64_t created_at = 0;
};

// Start-up marks ("database file opened", ...), recorded by the caller.
using MarkFn = std::function<void(std::string_view)>;

// vellory.db in the current account's data folder, creating the folder
// (fatal "failed to create the Quillet data directory").
std::filesystem::path db_path();

// Creates or brings up to date every table, index and trigger. Fatal steps
// stop the program (vfatal::Fatal); the rest drop their failures.
void init_schema(sqlite3* conn);

// ALTER TABLE ... ADD COLUMN that treats an existing column as done; any
// other failure is fatal.
void add_column(sqlite3* conn, std::string_view table, std::string_view column_def);

class Storage {
 public:
  // Opens the current account's database with its key from the keyring.
  // Every failure is fatal (vfatal::Fatal).
  static Storage open(const MarkFn& mark = {});
  // The same sequence on a given file with given raw key bytes (32 of
  // them); the key is wiped before this returns.
  static Storage open_at(const std::filesystem::path& path, std::string key, const MarkFn& mark = {});

  Storage(Storage&&) noexcept;
  Storage& operator=(Storage&&) = delete;
  Storage(const Storage&) = delete;
  ~Storage();

  // Settings. Reads never fail: a missing key, or an engine error, reads as
  // absent (an error is not remembered, so the next read tries again).
  std::optional<std::string> get_string_setting(std::string_view key) const;
  int64_t get_int_setting(std::string_view key, int64_t fallback) const;
  bool get_bool_setting(std::string_view key, bool fallback) const;
  // Writes throw StorageError ("failed to write setting: ...").
  void set_string_setting(std::string_view key, std::string_view value) const;
  void set_int_setting(std::string_view key, int64_t value) const;
  void set_bool_setting(std::string_view key, bool value) const;

  std::vector<std::string> excluded_apps() const;
  void set_excluded_apps(const std::vector<std::string>& apps) const;
  std::map<std::string, int64_t> excluded_since() const;
  void set_excluded_since(const std::map<std::string, int64_t>& since) const;

  // Standing instructions of the user.
  Instruction add_instruction(std::string_view kind, std::string_view text) const;
  std::vector<Instruction> list_instructions(std::string_view kind) const;
  void remove_instruction(std::string_view id) const;

  // Maintenance.
  void checkpoint() const;
  void quick_check() const;
  Result<void> optimize_fts() const;

  // The database lock round the connection; every method takes it once.
  db_lock::DbLock& db() const;

  // Voice turns: (turn time in epoch ms, wait in ms) for turns in [from, until).
  // Reads never fail: an engine error reads as no turns.
  std::vector<std::pair<int64_t, int64_t>> voice_reply_waits(int64_t from_ms, int64_t until_ms) const;

  // What the handle holds (storage_inner.h); opaque elsewhere.
  struct Inner;

 private:
  explicit Storage(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> in_;
};

// Application names: direction marks (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and the byte-order mark removed; clean_app_name also trims
// Unicode white space.
std::string strip_direction_marks(std::string_view name);
std::string clean_app_name(std::string_view name);

// After a passive checkpoint: a blocking RESTART is worth it when the passive
// one was kept from finishing, or left 1001 or more frames un-copied.
bool checkpoint_needs_restart(int64_t busy, int64_t log_frames, int64_t copied);

// Integer parsing of settings: an optional sign and decimal digits, nothing
// else, within the signed 64-bit range.
std::optional<int64_t> parse_setting_int(std::string_view text);

}  // namespace storage
