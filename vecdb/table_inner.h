#pragma once
// What the table's sources share: the folders inside a table, the snapshot
// of a version, the compiled filter and the table itself (`TableImpl`).
// Private to vecdb/table*.cpp.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vecdb/format.h"
#include "vecdb/scan_pool.h"
#include "vecdb/vecdb.h"

namespace vecdb {

namespace fs = std::filesystem;
using format::Deletions;
using format::Fragment;
using format::FragmentRef;
using format::Manifest;

constexpr const char* kDataDir = "data";
constexpr const char* kDelDir = "_deletions";
constexpr const char* kVerDir = "_versions";
constexpr const char* kWriterLock = "_writer.lock";
constexpr const char* kMaintLock = "_maint.lock";

// Whether two schemas have the same columns in the same order.
bool same_layout(const Schema& a, const Schema& b);

struct SnapFragment {
  FragmentRef ref;
  std::shared_ptr<const Fragment> data;
  std::shared_ptr<const Deletions> del;  // null: nothing deleted
  bool live(uint64_t row) const { return !del || !del->test(row); }
};

struct Snapshot {
  Manifest manifest;
  std::vector<SnapFragment> frags;
  uint64_t live_rows = 0;
  // Set while its pages may not be mapped in (a version new to this
  // process, or one whose pages were handed back): the next scan maps each
  // task's rows in with one call rather than a fault per few pages.
  mutable std::atomic<bool> handed_back{true};
};

// A predicate checked against the table layout, with its value sets built.
struct Matcher {
  enum class Op { Set, And } op = Op::And;
  size_t col = 0;
  Type type = Type::Int64;
  std::unordered_set<int64_t> ints;
  std::unordered_set<std::string> strs;
  std::vector<Matcher> kids;

  bool match(const Fragment& f, size_t row) const {
    if (op == Op::And) {
      for (const auto& k : kids)
        if (!k.match(f, row)) return false;
      return true;
    }
    const auto& c = f.cols[col];
    if (type == Type::Int64) return ints.count(c.i64[row]) != 0;
    // A few wanted texts are compared outright: cheaper than hashing the
    // row's text, and every filtered search tests every row.
    if (strs.size() <= kFewTexts) {
      const std::string& value = c.str[row];
      for (const auto& w : few)
        if (w == value) return true;
      return false;
    }
    return strs.count(c.str[row]) != 0;
  }

  static constexpr size_t kFewTexts = 8;
  std::vector<std::string> few;  // strs as a list, when it holds at most kFewTexts
};

Result<Matcher> compile(const Predicate& p, const Schema& schema);
Result<std::optional<Matcher>> compile_opt(const std::optional<Predicate>& p, const Schema& schema);

class TableImpl {
 public:
  TableImpl(fs::path dir, std::string name, Options options);

  Result<void> open();

  std::shared_ptr<const Snapshot> current() const {
    std::lock_guard g(snap_mu_);
    return snap_;
  }

  // ---- reads (vecdb/table_read.cpp; the search and the read-ahead in
  // vecdb/table_search.cpp) ----

  uint64_t read_ahead_codes() const;
  Result<uint64_t> count_rows(const std::optional<Predicate>& filter) const;
  Result<std::vector<size_t>> resolve_columns(const std::vector<std::string>& names) const;
  Batch gather(const Snapshot& snap, const std::vector<size_t>& cols, const std::vector<uint64_t>& positions) const;
  Result<Batch> read(const std::optional<Predicate>& filter, const std::vector<std::string>& columns) const;
  Result<Batch> search(const SearchQuery& q) const;
  Result<std::vector<Batch>> search_all(const std::vector<SearchQuery>& queries) const;

  // ---- writes (vecdb/table_write.cpp) ----

  struct WriteCtx {
    std::shared_ptr<const Snapshot> base;
    Manifest next;
    std::vector<fs::path> created;
    std::unordered_set<uint64_t> dropped;  // fragment ids with every row deleted
  };

  Result<void> check_batch(const Batch& batch) const;
  Result<void> add_fragment(WriteCtx& ctx, const format::RowSource& src);
  Result<void> add_deletions(WriteCtx& ctx, const std::map<size_t, std::vector<uint32_t>>& rows);
  std::map<size_t, std::vector<uint32_t>> matching_rows(const Snapshot& snap, const Matcher& m) const;
  Result<void> run_write(const std::function<Result<bool>(WriteCtx&)>& body);
  Result<void> commit(WriteCtx& ctx);
  Result<void> append(const Batch& batch);
  Result<void> merge_insert(std::string_view key, const Batch& batch);
  Result<uint64_t> delete_where(const Predicate& p);
  Result<void> replace_where(const Predicate& p, const Batch& batch);

  // ---- upkeep (vecdb/table_upkeep.cpp) ----

  Result<CompactionStats> compact(const CompactionOptions& opt);
  Result<CleanupStats> cleanup(int64_t older_than_ms, bool delete_unverified);

  // ---- versions (vecdb/table.cpp) ----

  Result<std::vector<uint64_t>> list_versions() const;
  Result<std::shared_ptr<const Snapshot>> load_snapshot(const Manifest& m, const Snapshot* prev) const;
  Result<std::shared_ptr<const Snapshot>> load_latest(const Snapshot* prev, uint64_t& max_listed) const;
  Result<void> refresh_locked();

  fs::path dir_;
  std::string name_;
  Options options_;
  Schema schema_;
  mutable std::mutex snap_mu_;
  mutable SharedScan scan_;
  std::shared_ptr<const Snapshot> snap_;
  std::mutex write_mu_;
  std::mutex maint_mu_;
  uint64_t next_version_ = 1;
};

}  // namespace vecdb
