// A table's writes: each append, merge, delete or replace is one committed
// version, written under the writer locks, or nothing at all.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_set>

#include "vecdb/format.h"
#include "vecdb/io.h"
#include "vecdb/table_inner.h"
#include "vecdb/vecdb.h"

namespace vecdb {

namespace {

format::RowSource batch_source(const Batch& b, const std::vector<uint32_t>* rows) {
  format::RowSource s;
  s.rows = rows ? rows->size() : b.num_rows();
  auto at = [rows](size_t r) { return rows ? (*rows)[r] : r; };
  s.i64 = [&b, at](size_t c, size_t r) { return std::get<std::vector<int64_t>>(b.columns[c])[at(r)]; };
  s.str = [&b, at](size_t c, size_t r) -> std::string_view {
    return std::get<std::vector<std::string>>(b.columns[c])[at(r)];
  };
  s.vec = [&b, at](size_t c, size_t r) {
    return std::get<std::vector<float>>(b.columns[c]).data() + at(r) * b.schema.fields[c].list_size;
  };
  return s;
}

}  // namespace

Result<void> TableImpl::check_batch(const Batch& batch) const {
  TRY(validate(batch));
  if (!same_layout(batch.schema, schema_)) return fail("the batch does not have the layout of table '{}'", name_);
  return {};
}

Result<void> TableImpl::add_fragment(WriteCtx& ctx, const format::RowSource& src) {
  if (src.rows == 0) return {};
  std::string file = fmt::format("{}/{}.frag", kDataDir, io::random_hex(8));
  TRY(format::write_fragment(dir_ / file, schema_, src));
  ctx.created.push_back(dir_ / file);
  ctx.next.fragments.push_back(FragmentRef{ctx.next.next_fragment_id++, file, src.rows, "", 0});
  return {};
}

// Adds deletions to fragments of the base snapshot (by index) in ctx.next.
Result<void> TableImpl::add_deletions(WriteCtx& ctx, const std::map<size_t, std::vector<uint32_t>>& rows) {
  for (const auto& [i, list] : rows) {
    const auto& sf = ctx.base->frags[i];
    Deletions d = sf.del ? *sf.del : Deletions::empty(sf.ref.rows);
    for (uint32_t r : list) d.set(r);
    auto it = std::find_if(ctx.next.fragments.begin(), ctx.next.fragments.end(),
                           [&](const FragmentRef& f) { return f.id == sf.ref.id; });
    if (it == ctx.next.fragments.end()) continue;
    if (d.count == sf.ref.rows) {
      ctx.dropped.insert(sf.ref.id);
      continue;
    }
    std::string file = fmt::format("{}/{}-{}.del", kDelDir, sf.ref.id, io::random_hex(6));
    TRY(format::write_deletions(dir_ / file, d, sf.ref.rows));
    ctx.created.push_back(dir_ / file);
    it->deletions = file;
    it->deleted = d.count;
  }
  return {};
}

std::map<size_t, std::vector<uint32_t>> TableImpl::matching_rows(const Snapshot& snap, const Matcher& m) const {
  std::map<size_t, std::vector<uint32_t>> out;
  for (size_t i = 0; i < snap.frags.size(); ++i) {
    const auto& f = snap.frags[i];
    for (uint64_t r = 0; r < f.ref.rows; ++r)
      if (f.live(r) && m.match(*f.data, r)) out[i].push_back(static_cast<uint32_t>(r));
  }
  return out;
}

// Runs one write under the writer locks; `body` fills ctx.next and returns
// whether there is anything to commit.
Result<void> TableImpl::run_write(const std::function<Result<bool>(WriteCtx&)>& body) {
  std::lock_guard g(write_mu_);
  auto lock = TRY(io::FileLock::acquire(dir_ / kWriterLock));
  TRY(refresh_locked());
  WriteCtx ctx;
  ctx.base = current();
  ctx.next = ctx.base->manifest;
  auto r = body(ctx);
  if (!r || !*r) {
    for (const auto& p : ctx.created) ::unlink(p.c_str());
    if (!r) return Unexpected(r.error());
    return {};
  }
  return commit(ctx);
}

Result<void> TableImpl::commit(WriteCtx& ctx) {
  auto undo = [&] {
    for (const auto& p : ctx.created) ::unlink(p.c_str());
  };
  Manifest& next = ctx.next;
  if (!ctx.dropped.empty())
    std::erase_if(next.fragments, [&](const FragmentRef& f) { return ctx.dropped.count(f.id) != 0; });
  next.version = next_version_;
  next.timestamp_ms = options_.now_ms();
  auto snap = load_snapshot(next, ctx.base.get());
  if (!snap) {
    undo();
    return Unexpected(snap.error());
  }
  // New files must be durable before a manifest names them.
  for (const char* d : {kDataDir, kDelDir}) {
    if (auto r = io::fsync_dir(dir_ / d); !r) {
      undo();
      return r;
    }
  }
  const fs::path final_path = dir_ / kVerDir / format::manifest_name(next.version);
  const fs::path tmp = dir_ / kVerDir / (".tmp-" + io::random_hex(8));
  if (auto r = io::write_new_file(tmp, format::encode_manifest(next)); !r) {
    undo();
    return r;
  }
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    undo();
    return fail("could not commit version {} of table '{}': {}", next.version, name_, io::errno_text(err));
  }
  {
    std::lock_guard g(snap_mu_);
    snap_ = std::move(*snap);
  }
  ++next_version_;
  return io::fsync_dir(dir_ / kVerDir);
}

Result<void> TableImpl::append(const Batch& batch) {
  TRY(check_batch(batch));
  if (batch.num_rows() == 0) return {};
  return run_write([&](WriteCtx& ctx) -> Result<bool> {
    TRY(add_fragment(ctx, batch_source(batch, nullptr)));
    return true;
  });
}

Result<void> TableImpl::merge_insert(std::string_view key, const Batch& batch) {
  TRY(check_batch(batch));
  int kidx = schema_.index_of(key);
  if (kidx < 0) return fail("table '{}' has no column '{}'", name_, key);
  const size_t kc = static_cast<size_t>(kidx);
  const Type kt = schema_.fields[kc].type;
  if (kt != Type::Int64 && kt != Type::Utf8) return fail("column '{}' cannot be a key", key);
  const size_t n = batch.num_rows();
  if (n == 0) return {};
  // The last row of each key wins; rows keep their batch order.
  std::vector<uint32_t> keep;
  std::unordered_set<int64_t> ints;
  std::unordered_set<std::string> strs;
  for (size_t r = n; r-- > 0;) {
    bool fresh = kt == Type::Int64 ? ints.insert(std::get<std::vector<int64_t>>(batch.columns[kc])[r]).second
                                   : strs.insert(std::get<std::vector<std::string>>(batch.columns[kc])[r]).second;
    if (fresh) keep.push_back(static_cast<uint32_t>(r));
  }
  std::reverse(keep.begin(), keep.end());
  return run_write([&](WriteCtx& ctx) -> Result<bool> {
    std::map<size_t, std::vector<uint32_t>> hits;
    for (size_t i = 0; i < ctx.base->frags.size(); ++i) {
      const auto& f = ctx.base->frags[i];
      const auto& c = f.data->cols[kc];
      for (uint64_t r = 0; r < f.ref.rows; ++r) {
        if (!f.live(r)) continue;
        bool hit = kt == Type::Int64 ? ints.count(c.i64[r]) != 0 : strs.count(c.str[r]) != 0;
        if (hit) hits[i].push_back(static_cast<uint32_t>(r));
      }
    }
    TRY(add_deletions(ctx, hits));
    TRY(add_fragment(ctx, batch_source(batch, keep.size() == n ? nullptr : &keep)));
    return true;
  });
}

Result<uint64_t> TableImpl::delete_where(const Predicate& p) {
  auto m = TRY(compile(p, schema_));
  uint64_t deleted = 0;
  TRY(run_write([&](WriteCtx& ctx) -> Result<bool> {
    auto rows = matching_rows(*ctx.base, m);
    for (const auto& [i, l] : rows) deleted += l.size();
    if (!deleted) return false;
    TRY(add_deletions(ctx, rows));
    return true;
  }));
  return deleted;
}

Result<void> TableImpl::replace_where(const Predicate& p, const Batch& batch) {
  TRY(check_batch(batch));
  auto m = TRY(compile(p, schema_));
  return run_write([&](WriteCtx& ctx) -> Result<bool> {
    auto rows = matching_rows(*ctx.base, m);
    if (rows.empty() && batch.num_rows() == 0) return false;
    TRY(add_deletions(ctx, rows));
    TRY(add_fragment(ctx, batch_source(batch, nullptr)));
    return true;
  });
}

}  // namespace vecdb
