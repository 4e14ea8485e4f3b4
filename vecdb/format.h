#pragma once
// The engine's file formats: fragments (columnar data), deletion sets and
// manifests (one per committed version).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "vecdb/io.h"
#include "vecdb/kernels.h"
#include "vecdb/vecdb.h"

namespace vecdb::format {

namespace fs = std::filesystem;

// Rows per block of every column.
inline constexpr size_t kBlockRows = 8192;

struct BlockInfo {
  uint64_t offset = 0;
  uint64_t stored = 0;  // bytes in the file
  uint64_t raw = 0;     // bytes once decoded
  uint64_t rows = 0;
  uint32_t codec = 0;   // 0 raw, 1 lz4
  uint32_t crc = 0;     // crc32c of the stored bytes
};

struct LoadedColumn {
  Type type = Type::Int64;
  uint32_t dim = 0;
  std::vector<int64_t> i64;
  std::vector<std::string> str;
  const float* vec = nullptr;  // rows * dim floats inside the mapping
  std::vector<BlockInfo> blocks;
  // The 8-bit copy of a vector column, inside the mapping; null in files
  // written before it existed (they gain it when compaction rewrites them).
  const int8_t* codes = nullptr;    // rows * code_stride(dim) bytes
  const RowCode* row_codes = nullptr;  // one per row
  std::vector<BlockInfo> code_blocks, row_code_blocks;
};

// One fragment file, mapped; text and integer columns decoded, float
// vectors read in place.
struct Fragment {
  std::string file;  // relative to the table folder
  fs::path path;     // the same, whole
  uint64_t rows = 0;
  std::unique_ptr<io::Mapping> map;
  std::vector<LoadedColumn> cols;  // in schema order
  // Checks the checksums of the vector blocks and their 8-bit copy (not
  // done at load: they are most of the file and are read in place by scans).
  Result<void> verify_vectors() const;
  // Whether every vector column carries its 8-bit copy.
  bool coded() const;
  // Copies vector `row` of column `col` into `out` with a plain read, so a
  // few scattered rows never bring their neighbours into this process's
  // memory (the mapping would); from the mapping when the file cannot be
  // read (it may be gone while this fragment is still searched). `fd` is
  // opened on first use and left for the caller to close.
  void copy_vector(size_t col, uint64_t row, float* out, int& fd) const;
  // The same read, done only when the system holds the row in memory
  // already (it never waits for the disk); false when it did not read.
  bool read_vector_now(size_t col, uint64_t row, float* out, int& fd) const;
  // Asks the system to start reading that row from disk, without waiting.
  void prefetch_vector(size_t col, uint64_t row, int& fd) const;
  // Where vector `row` of column `col` starts in the file.
  off_t vector_offset(size_t col, uint64_t row) const;
};

// Where the rows of a new fragment come from. Vector columns are written
// with their 8-bit copy beside them.
struct RowSource {
  size_t rows = 0;
  std::function<int64_t(size_t col, size_t row)> i64;
  std::function<std::string_view(size_t col, size_t row)> str;
  std::function<const float*(size_t col, size_t row)> vec;
};

Result<void> write_fragment(const fs::path& path, const Schema& schema, const RowSource& source);
Result<std::shared_ptr<const Fragment>> load_fragment(const fs::path& table_dir,
                                                      const std::string& file,
                                                      const Schema& schema);

// Deleted row offsets of one fragment.
struct Deletions {
  std::string file;  // relative to the table folder; empty when none
  std::vector<uint64_t> bits;
  uint64_t count = 0;
  bool test(uint64_t row) const { return count && (bits[row >> 6] >> (row & 63)) & 1; }
  void set(uint64_t row) {
    if (bits.empty()) return;
    uint64_t& w = bits[row >> 6];
    uint64_t m = uint64_t{1} << (row & 63);
    if (!(w & m)) {
      w |= m;
      ++count;
    }
  }
  static Deletions empty(uint64_t rows) {
    Deletions d;
    d.bits.assign((rows + 63) / 64, 0);
    return d;
  }
};

Result<void> write_deletions(const fs::path& path, const Deletions& d, uint64_t rows);
Result<std::shared_ptr<const Deletions>> load_deletions(const fs::path& table_dir,
                                                        const std::string& file, uint64_t rows);

struct FragmentRef {
  uint64_t id = 0;
  std::string file;
  uint64_t rows = 0;
  std::string deletions;  // empty when no row is deleted
  uint64_t deleted = 0;
};

struct Manifest {
  uint64_t version = 0;
  int64_t timestamp_ms = 0;
  Schema schema;
  std::vector<FragmentRef> fragments;
  uint64_t next_fragment_id = 1;
};

std::string manifest_name(uint64_t version);
// The version in a manifest file name, or 0 when the name is not one.
uint64_t parse_manifest_name(std::string_view name);
std::string encode_manifest(const Manifest& m);
Result<Manifest> decode_manifest(std::string_view bytes);

}  // namespace vecdb::format
