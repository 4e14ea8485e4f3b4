// A table's versions (opening one, the snapshot of each, picking up what
// other handles committed), the `Table` handle over them, and the folder of
// tables (`Database`).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "vecdb/format.h"
#include "vecdb/io.h"
#include "vecdb/kernels.h"
#include "vecdb/table_inner.h"
#include "vecdb/vecdb.h"

namespace vecdb {

namespace {

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool same_layout(const Schema& a, const Schema& b) {
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i) {
    const Field &x = a.fields[i], &y = b.fields[i];
    if (x.name != y.name || x.type != y.type || x.list_size != y.list_size) return false;
  }
  return true;
}

TableImpl::TableImpl(fs::path dir, std::string name, Options options)
    : dir_(std::move(dir)), name_(std::move(name)), options_(std::move(options)) {
  if (!options_.now_ms) options_.now_ms = system_now_ms;
}

Result<void> TableImpl::open() {
  uint64_t max_listed = 0;
  auto snap = TRY(load_latest(nullptr, max_listed));
  schema_ = snap->manifest.schema;
  next_version_ = std::max(max_listed, snap->manifest.version) + 1;
  snap_ = std::move(snap);
  return {};
}

// ---- versions ----

Result<std::vector<uint64_t>> TableImpl::list_versions() const {
  std::vector<uint64_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_ / kVerDir, ec)) {
    uint64_t v = format::parse_manifest_name(e.path().filename().string());
    if (v) out.push_back(v);
  }
  if (ec) return fail("could not list the versions of table '{}': {}", name_, ec.message());
  std::sort(out.rbegin(), out.rend());
  return out;
}

Result<std::shared_ptr<const Snapshot>> TableImpl::load_snapshot(const Manifest& m, const Snapshot* prev) const {
  if (prev && !same_layout(m.schema, schema_)) return fail("version {} has another layout", m.version);
  std::unordered_map<std::string, const SnapFragment*> known;
  if (prev)
    for (const auto& f : prev->frags) known[f.ref.file] = &f;
  auto snap = std::make_shared<Snapshot>();
  snap->manifest = m;
  for (const auto& ref : m.fragments) {
    SnapFragment sf;
    sf.ref = ref;
    auto it = known.find(ref.file);
    if (it != known.end()) {
      sf.data = it->second->data;
      if (!ref.deletions.empty() && it->second->del && it->second->del->file == ref.deletions)
        sf.del = it->second->del;
    }
    if (!sf.data) sf.data = TRY(format::load_fragment(dir_, ref.file, m.schema));
    if (sf.data->rows != ref.rows) return fail("fragment {} does not hold the rows its version says", ref.file);
    if (!ref.deletions.empty() && !sf.del) sf.del = TRY(format::load_deletions(dir_, ref.deletions, ref.rows));
    if (sf.del && sf.del->count != ref.deleted)
      return fail("deletion file {} does not match its version", ref.deletions);
    snap->live_rows += ref.rows - ref.deleted;
    snap->frags.push_back(std::move(sf));
  }
  return std::shared_ptr<const Snapshot>(std::move(snap));
}

// The newest version whose manifest is whole (a damaged manifest is
// skipped).
Result<std::shared_ptr<const Snapshot>> TableImpl::load_latest(const Snapshot* prev, uint64_t& max_listed) const {
  auto versions = TRY(list_versions());
  max_listed = versions.empty() ? 0 : versions.front();
  std::string last_error = "no version was ever committed";
  for (uint64_t v : versions) {
    if (prev && v <= prev->manifest.version) break;
    auto bytes = io::read_file(dir_ / kVerDir / format::manifest_name(v));
    if (!bytes) {
      last_error = bytes.error();
      continue;
    }
    auto m = format::decode_manifest(*bytes);
    if (!m || m->version != v) {
      last_error = m ? "a manifest names the wrong version" : m.error();
      continue;
    }
    // A whole manifest whose files do not read back means damaged data:
    // going back to an older version would hide the loss.
    auto snap = load_snapshot(*m, prev);
    if (!snap) return fail("table '{}' is damaged: {}", name_, snap.error());
    return snap;
  }
  if (prev) return std::shared_ptr<const Snapshot>();
  return fail("table '{}' has no readable version ({})", name_, last_error);
}

// Under the writer lock: picks up versions other handles committed.
Result<void> TableImpl::refresh_locked() {
  auto cur = current();
  uint64_t max_listed = 0;
  auto snap = TRY(load_latest(cur.get(), max_listed));
  if (snap) {
    std::lock_guard g(snap_mu_);
    snap_ = snap;
  }
  next_version_ = std::max({next_version_, max_listed + 1, current()->manifest.version + 1});
  return {};
}

// ---- Table ----

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;
const std::string& Table::name() const { return impl_->name_; }
const Schema& Table::schema() const { return impl_->schema_; }
uint64_t Table::version() const { return impl_->current()->manifest.version; }
size_t Table::num_fragments_for_tests() const { return impl_->current()->frags.size(); }
Result<uint64_t> Table::count_rows(const std::optional<Predicate>& filter) const { return impl_->count_rows(filter); }
Result<Batch> Table::read(const std::optional<Predicate>& filter, const std::vector<std::string>& columns) const {
  return impl_->read(filter, columns);
}
Result<Batch> Table::search(const SearchQuery& query) const { return impl_->search(query); }
Result<std::vector<Batch>> Table::search_all(const std::vector<SearchQuery>& queries) const {
  return impl_->search_all(queries);
}
uint64_t Table::read_ahead_codes() const { return impl_->read_ahead_codes(); }
Result<void> Table::append(const Batch& batch) { return impl_->append(batch); }
Result<void> Table::merge_insert(std::string_view key, const Batch& batch) { return impl_->merge_insert(key, batch); }
Result<uint64_t> Table::delete_where(const Predicate& p) { return impl_->delete_where(p); }
Result<void> Table::replace_where(const Predicate& p, const Batch& batch) { return impl_->replace_where(p, batch); }
Result<CompactionStats> Table::compact(const CompactionOptions& options) { return impl_->compact(options); }
Result<CleanupStats> Table::cleanup_old_versions(int64_t older_than_ms, bool delete_unverified) {
  return impl_->cleanup(older_than_ms, delete_unverified);
}

// ---- Database ----

namespace {

Result<void> check_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 128;
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) return fail("'{}' is not a valid table name", name);
  return {};
}

Result<void> check_schema(const Schema& s) {
  if (s.fields.empty()) return fail("a table needs at least one column");
  std::unordered_set<std::string> names;
  for (const auto& f : s.fields) {
    if (f.name.empty() || !names.insert(f.name).second) return fail("column names must be present and distinct");
    if (f.type == Type::Float32) return fail("column '{}' has a type tables cannot store", f.name);
    if (f.type == Type::Float32List && f.list_size == 0) return fail("column '{}' has vectors of width 0", f.name);
    if (f.type != Type::Float32List && f.list_size != 0) return fail("column '{}' is not a list", f.name);
  }
  return {};
}

}  // namespace

fs::path Database::table_path(std::string_view name) const { return root_ / (std::string(name) + kSuffix); }

Result<Database> Database::connect(const fs::path& root, Options options) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("could not create {}: {}", root.string(), ec.message());
  if (!fs::is_directory(root, ec)) return fail("{} is not a folder", root.string());
  Database db;
  db.root_ = root;
  db.options_ = std::move(options);
  // Tables a crash left half dropped.
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with(".dropped-")) fs::remove_all(e.path(), ec);
  return db;
}

Result<std::vector<std::string>> Database::table_names() const {
  std::vector<std::string> out;
  std::error_code ec;
  const std::string suffix = kSuffix;
  for (const auto& e : fs::directory_iterator(root_, ec)) {
    std::string n = e.path().filename().string();
    if (!e.is_directory() || n.size() <= suffix.size() || !n.ends_with(suffix)) continue;
    n.resize(n.size() - suffix.size());
    if (check_name(n)) out.push_back(n);
  }
  if (ec) return fail("could not list {}: {}", root_.string(), ec.message());
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::shared_ptr<Table>> Database::open_table(std::string_view name) const {
  TRY(check_name(name));
  fs::path dir = table_path(name);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("table '{}' does not exist", name);
  auto impl = std::make_unique<TableImpl>(dir, std::string(name), options_);
  TRY(impl->open());
  // The kernel is chosen once, here, rather than inside a first search.
  (void)best_kernel();
  return std::shared_ptr<Table>(new Table(std::move(impl)));
}

Result<std::shared_ptr<Table>> Database::create_table(std::string_view name, const Schema& schema) const {
  TRY(check_name(name));
  TRY(check_schema(schema));
  fs::path dir = table_path(name);
  std::error_code ec;
  if (fs::exists(dir, ec)) return fail("table '{}' already exists", name);
  // Built under a temporary name and renamed: a table folder is always whole.
  fs::path tmp = root_ / fmt::format(".tmp-{}-{}", name, io::random_hex(6));
  for (const char* sub : {kDataDir, kDelDir, kVerDir}) {
    fs::create_directories(tmp / sub, ec);
    if (ec) {
      fs::remove_all(tmp, ec);
      return fail("could not create table '{}': {}", name, ec.message());
    }
  }
  Manifest m;
  m.version = 1;
  m.timestamp_ms = options_.now_ms ? options_.now_ms() : system_now_ms();
  m.schema = schema;
  auto cleanup = [&] { fs::remove_all(tmp, ec); };
  auto w = io::write_new_file(tmp / kVerDir / format::manifest_name(1), format::encode_manifest(m));
  for (const char* sub : {kDataDir, kDelDir, kVerDir})
    if (w) w = io::fsync_dir(tmp / sub);
  if (w) w = io::fsync_dir(tmp);
  if (!w) {
    cleanup();
    return Unexpected(w.error());
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    cleanup();
    if (err == EEXIST || err == ENOTEMPTY) return fail("table '{}' already exists", name);
    return fail("could not create table '{}': {}", name, io::errno_text(err));
  }
  TRY(io::fsync_dir(root_));
  return open_table(name);
}

Result<void> Database::drop_table(std::string_view name) const {
  TRY(check_name(name));
  fs::path dir = table_path(name);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return fail("table '{}' does not exist", name);
  fs::path gone = root_ / fmt::format(".dropped-{}-{}", name, io::random_hex(6));
  if (::rename(dir.c_str(), gone.c_str()) != 0)
    return fail("could not drop table '{}': {}", name, io::errno_text(errno));
  TRY(io::fsync_dir(root_));
  fs::remove_all(gone, ec);
  return {};
}

}  // namespace vecdb
