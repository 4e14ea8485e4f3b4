#pragma once
// An embedded vector database: a folder of versioned tables with int64,
// utf8 and fixed-size float32 list columns, exact nearest-neighbour search
// by squared Euclidean distance, typed predicates, compaction and pruning.
// Vector columns keep an 8-bit copy that a search scans first; only rows it
// cannot rule out are read in float32, so results are the full scan's.
//
// On disk (one folder per table, "<name>.vdb"):
//   data/*.frag          immutable columnar fragment files
//   _deletions/*.del     immutable deletion sets of fragments
//   _versions/N.manifest one manifest per committed version; writing it under
//                        a temporary name, fsyncing and renaming commits it
// Readers work on immutable snapshots; one writer per table at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace vecdb {

enum class Type : uint8_t {
  Int64 = 1,
  Utf8 = 2,
  Float32List = 3,  // fixed-size list of float32
  Float32 = 4,      // only in results (the distance column), never stored
};

struct Field {
  std::string name;
  Type type = Type::Int64;
  uint32_t list_size = 0;  // Float32List only
  bool nullable = false;   // recorded in the layout; nulls are never stored
  std::string item_name = "item";  // Float32List element field
  bool item_nullable = true;
  bool operator==(const Field&) const = default;
};

struct Schema {
  std::vector<Field> fields;
  // Index of the named field, or -1.
  int index_of(std::string_view name) const;
  bool operator==(const Schema&) const = default;
};

// A column of values: int64, utf8 text, or floats (row-major, list_size per
// row for Float32List; one per row for Float32).
using Column = std::variant<std::vector<int64_t>, std::vector<std::string>, std::vector<float>>;

// Rows in columnar form, in the order of `schema.fields`.
struct Batch {
  Schema schema;
  std::vector<Column> columns;

  size_t num_rows() const;
  // Typed access by name; nullptr when missing or of another type.
  const std::vector<int64_t>* int64s(std::string_view name) const;
  const std::vector<std::string>* texts(std::string_view name) const;
  const std::vector<float>* floats(std::string_view name) const;
};

bool valid_utf8(std::string_view text);

// Checks a batch before any write: column count, types, lengths, list
// widths, finite floats and valid UTF-8.
Result<void> validate(const Batch& batch);

// Typed predicates: values are data, never text to be parsed.
using Value = std::variant<int64_t, std::string>;
struct Predicate;
struct Eq {
  std::string column;
  Value value;
};
struct In {
  std::string column;
  std::vector<Value> values;  // empty matches nothing
};
struct And {
  std::vector<Predicate> all;  // empty matches everything
};
struct Predicate : std::variant<Eq, In, And> {
  using variant::variant;
};

struct SearchQuery {
  std::vector<float> vector;
  size_t k = 10;
  std::optional<Predicate> filter;  // applied before ranking
  std::string column;               // the vector column; empty: the only one
  std::vector<std::string> columns; // columns to return; empty: all
  // Measures every row in float32 instead of going through the 8-bit copy
  // first; the results are the same (for comparisons).
  bool full_scan = false;
};

// Totals of this process: searches that went through the 8-bit copy, and
// the rows they then measured in float32; and the room the scan threads
// keep for blocks of the copy between searches, in bytes.
struct SearchStats {
  uint64_t searches = 0;
  uint64_t reranked = 0;
  uint64_t scan_room_bytes = 0;
};
SearchStats search_stats_for_tests();

// Searches read the 8-bit copy with plain reads, but the full scan and a
// search of a version whose file is gone read the fragments through their
// mapping, and leave those pages mapped into the process. A thread of the
// engine hands the pages of tables unsearched for this long back to the
// system's file cache, through release_quiet_pages: long enough for the
// searches of one question, or a tool's searches in a row, to find them
// mapped; short enough that a tray program waiting for its next question
// does not hold them. The scan threads' room for blocks of the copy goes
// then too.
inline constexpr int64_t kQuietPagesNs = int64_t{3} * 1'000'000'000;
// The steady clock the engine notes searches with, in nanoseconds.
int64_t steady_ns();
// Hands back the pages of every table version last searched `quiet_ns` or
// more before `now_ns`; how many versions it handed back.
size_t release_quiet_pages(int64_t now_ns, int64_t quiet_ns);

// The distance column added to search results.
inline constexpr const char* kDistanceColumn = "_distance";

struct CompactionOptions {
  uint64_t target_rows_per_fragment = 1 << 20;
  double max_deleted_share = 0.1;  // a fragment with more is rewritten
};

struct CompactionStats {
  uint64_t fragments_removed = 0;
  uint64_t fragments_added = 0;
  uint64_t files_removed = 0;
  uint64_t files_added = 0;
  std::string to_string() const;
};

struct CleanupStats {
  uint64_t bytes_removed = 0;
  uint64_t old_versions = 0;
  std::string to_string() const;
};

struct Options {
  // Wall time in ms since the epoch, stamped into manifests and used to age
  // versions; the system clock when empty.
  std::function<int64_t()> now_ms;
  // Test seam: runs after compaction wrote its files, before it commits.
  std::function<void()> before_compaction_commit;
};

class TableImpl;

class Table {
 public:
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const;
  const Schema& schema() const;
  // The committed version this handle reads.
  uint64_t version() const;
  // Fragments of the current version.
  size_t num_fragments_for_tests() const;

  Result<uint64_t> count_rows(const std::optional<Predicate>& filter = std::nullopt) const;
  // Rows of the current version in row order.
  Result<Batch> read(const std::optional<Predicate>& filter = std::nullopt,
                     const std::vector<std::string>& columns = {}) const;
  Result<Batch> search(const SearchQuery& query) const;
  // Several searches at once, each answered as search() answers it; those
  // of one vector column read its rows once for all of them.
  Result<std::vector<Batch>> search_all(const std::vector<SearchQuery>& queries) const;
  // Reads the 8-bit copy of the current version through the system's file
  // cache without mapping it into this process, so the first scan after a
  // cold start finds it there. Waits for the disk: call it off any path a
  // user waits on. The bytes read.
  uint64_t read_ahead_codes() const;

  // Each write is one committed version, or nothing at all.
  Result<void> append(const Batch& batch);
  // Rows whose `key` matches a batch row are replaced by it; the others are
  // inserted. Within the batch the last row of a key wins.
  Result<void> merge_insert(std::string_view key, const Batch& batch);
  Result<uint64_t> delete_where(const Predicate& predicate);
  // Deletes the matches and appends the batch as one version.
  Result<void> replace_where(const Predicate& predicate, const Batch& batch);

  // Merges small fragments and rewrites those with many deletions; writes
  // continue meanwhile and are carried over at commit.
  Result<CompactionStats> compact(const CompactionOptions& options = {});
  // Removes versions older than `older_than_ms` (never the newest) and the
  // files only they used; with `delete_unverified`, also files no manifest
  // references (left by writes that never committed).
  Result<CleanupStats> cleanup_old_versions(int64_t older_than_ms, bool delete_unverified);

 private:
  friend class Database;
  explicit Table(std::unique_ptr<TableImpl> impl);
  std::unique_ptr<TableImpl> impl_;
};

class Database {
 public:
  // Table folders carry this suffix.
  static constexpr const char* kSuffix = ".vdb";

  // Opens (creating when missing) the folder of tables.
  static Result<Database> connect(const std::filesystem::path& root, Options options = {});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path table_path(std::string_view name) const;

  Result<std::vector<std::string>> table_names() const;
  Result<std::shared_ptr<Table>> open_table(std::string_view name) const;
  // Fails when the table exists.
  Result<std::shared_ptr<Table>> create_table(std::string_view name, const Schema& schema) const;
  Result<void> drop_table(std::string_view name) const;

 private:
  std::filesystem::path root_;
  Options options_;
};

}  // namespace vecdb
