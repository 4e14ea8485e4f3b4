#pragma once
// The encrypted database: one SQLCipher connection behind the database lock,
// the settings cache and the maintenance of the file. The stores built on it
// live in the folders below (storage/events/, storage/loops/, ...), each a
// header of free functions that take this handle first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Start-up marks ("database file opened", ...), recorded by the caller.
using MarkFn = std::function<void(std::string_view)>;

// vellory.db in the current account's data folder, creating the folder
// (fatal "failed to create the Quillet data directory").
std::filesystem::path db_path();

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

  // Maintenance.
  void checkpoint() const;
  void quick_check() const;
  // The full-text index's segments merged level by level, in short slices;
  // called by every housekeeping pass, as writes do not merge.
  Result<void> merge_fts() const;

  // How full the database file is against the setting storage_budget_mb
  // (megabytes of 1,000,000 bytes, default 2048): "fine", "near" or "over".
  std::string pressure_band() const;

  // The database lock round the connection; every store operation takes it
  // once.
  db_lock::DbLock& db() const;

  // What the handle holds (storage_inner.h, for the storage sources only);
  // opaque elsewhere.
  struct Inner;
  Inner& inner() const { return *in_; }

 private:
  explicit Storage(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> in_;
};

// After a passive checkpoint: a blocking RESTART is worth it when the passive
// one was kept from finishing, or left 1001 or more frames un-copied.
bool checkpoint_needs_restart(int64_t busy, int64_t log_frames, int64_t copied);

// Integer parsing of settings: an optional sign and decimal digits, nothing
// else, within the signed 64-bit range.
std::optional<int64_t> parse_setting_int(std::string_view text);

}  // namespace storage
