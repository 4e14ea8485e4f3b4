#pragma once
// File primitives of the engine: checksums, durable writes, mappings, locks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vecdb::io {

namespace fs = std::filesystem;

uint32_t crc32c(const void* data, size_t size, uint32_t seed = 0);

std::string errno_text(int err);
// A random lower-case hex name part (for files that must never collide).
std::string random_hex(size_t bytes);

// Creates `path` (O_EXCL), writes `data`, fsyncs, closes.
Result<void> write_new_file(const fs::path& path, std::string_view data);
Result<void> fsync_dir(const fs::path& dir);
// Writes `data` to a temporary name in the same folder, fsyncs it, renames
// it onto `path` and fsyncs the folder: the rename is the commit.
Result<void> write_atomic(const fs::path& path, std::string_view data);
Result<std::string> read_file(const fs::path& path);
// `size` bytes at `offset` of the open file `fd` (named `path` in errors).
// Parts of a mapped file that are needed once are read this way: a fault
// in a mapping reads the device's whole read-ahead window around it (8 MB
// on some disks), a read about what it asks.
Result<std::string> read_at(int fd, const fs::path& path, uint64_t offset, size_t size);

// A read-only mapping of a whole file.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  static Result<std::unique_ptr<Mapping>> open(const fs::path& path);
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// An exclusive advisory lock on a file (created when missing), held until
// destruction. Excludes other processes and other handles of this one.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  static Result<FileLock> acquire(const fs::path& path);

 private:
  int fd_ = -1;
};

}  // namespace vecdb::io
