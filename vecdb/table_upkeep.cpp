// A table's upkeep: compaction (small fragments merged, fragments with many
// deletions rewritten, while writes go on) and the removal of old versions and
// the files only they used.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "vecdb/format.h"
#include "vecdb/io.h"
#include "vecdb/table_inner.h"
#include "vecdb/vecdb.h"

namespace vecdb {

Result<CompactionStats> TableImpl::compact(const CompactionOptions& opt) {
  std::lock_guard mg(maint_mu_);
  auto maint = TRY(io::FileLock::acquire(dir_ / kMaintLock));
  std::shared_ptr<const Snapshot> plan_snap;
  {
    std::lock_guard g(write_mu_);
    auto lock = TRY(io::FileLock::acquire(dir_ / kWriterLock));
    TRY(refresh_locked());
    plan_snap = current();
  }
  // Runs of neighbouring fragments worth rewriting.
  struct Run {
    size_t first = 0, count = 0;
    uint64_t live = 0;
    bool has_deletions = false;
    bool uncoded = false;  // written before the 8-bit copy existed
  };
  std::vector<Run> runs;
  const auto& frags = plan_snap->frags;
  Run cur;
  auto close_run = [&] {
    if (cur.count >= 2 || (cur.count == 1 && (cur.has_deletions || cur.uncoded))) runs.push_back(cur);
    cur = Run{};
  };
  for (size_t i = 0; i < frags.size(); ++i) {
    const auto& f = frags[i];
    uint64_t live = f.ref.rows - f.ref.deleted;
    bool many_deleted = f.ref.deleted > 0 && static_cast<double>(f.ref.deleted) > opt.max_deleted_share * static_cast<double>(f.ref.rows);
    const bool uncoded = !f.data->coded();
    bool candidate = live < opt.target_rows_per_fragment || many_deleted || uncoded;
    if (!candidate || (cur.count && cur.live + live > opt.target_rows_per_fragment)) close_run();
    if (!candidate) continue;
    if (!cur.count) cur.first = i;
    ++cur.count;
    cur.live += live;
    cur.has_deletions |= f.ref.deleted > 0;
    cur.uncoded |= uncoded;
  }
  close_run();

  // Write the merged fragments without blocking writers.
  struct Output {
    Run run;
    std::string file;  // empty when every row was deleted
    uint64_t rows = 0;
    std::vector<std::vector<int64_t>> remap;  // per source row: new row or -1
  };
  std::vector<Output> outs;
  auto drop_outputs = [&] {
    for (const auto& o : outs)
      if (!o.file.empty()) ::unlink((dir_ / o.file).c_str());
  };
  for (const Run& run : runs) {
    Output o;
    o.run = run;
    std::vector<std::pair<size_t, uint32_t>> rows;  // (fragment, row)
    for (size_t i = run.first; i < run.first + run.count; ++i) {
      const auto& f = frags[i];
      if (auto v = f.data->verify_vectors(); !v) {
        drop_outputs();
        return Unexpected(v.error());
      }
      std::vector<int64_t> map(f.ref.rows, -1);
      for (uint64_t r = 0; r < f.ref.rows; ++r)
        if (f.live(r)) {
          map[r] = static_cast<int64_t>(rows.size());
          rows.emplace_back(i, static_cast<uint32_t>(r));
        }
      o.remap.push_back(std::move(map));
    }
    o.rows = rows.size();
    if (!rows.empty()) {
      format::RowSource src;
      src.rows = rows.size();
      src.i64 = [&](size_t c, size_t r) { return frags[rows[r].first].data->cols[c].i64[rows[r].second]; };
      src.str = [&](size_t c, size_t r) -> std::string_view {
        return frags[rows[r].first].data->cols[c].str[rows[r].second];
      };
      src.vec = [&](size_t c, size_t r) {
        const auto& col = frags[rows[r].first].data->cols[c];
        return col.vec + size_t{rows[r].second} * col.dim;
      };
      o.file = fmt::format("{}/{}.frag", kDataDir, io::random_hex(8));
      if (auto w = format::write_fragment(dir_ / o.file, schema_, src); !w) {
        drop_outputs();
        return Unexpected(w.error());
      }
    }
    outs.push_back(std::move(o));
  }
  if (outs.empty()) return CompactionStats{};

  if (options_.before_compaction_commit) options_.before_compaction_commit();
  // Commit: carry over what writers deleted meanwhile.
  CompactionStats stats;
  auto r = run_write([&](WriteCtx& ctx) -> Result<bool> {
    for (const auto& o : outs)
      if (!o.file.empty()) ctx.created.push_back(dir_ / o.file);
    bool any = false;
    std::unordered_map<uint64_t, size_t> base_at;
    for (size_t i = 0; i < ctx.base->frags.size(); ++i) base_at[ctx.base->frags[i].ref.id] = i;
    for (auto& o : outs) {
      // The sources must still be there, side by side.
      std::vector<size_t> at;
      for (size_t s = 0; s < o.run.count; ++s) {
        uint64_t id = frags[o.run.first + s].ref.id;
        auto it = std::find_if(ctx.next.fragments.begin(), ctx.next.fragments.end(),
                               [&](const FragmentRef& f) { return f.id == id; });
        if (it == ctx.next.fragments.end()) break;
        at.push_back(static_cast<size_t>(it - ctx.next.fragments.begin()));
      }
      bool ok = at.size() == o.run.count;
      for (size_t s = 1; ok && s < at.size(); ++s) ok = at[s] == at[s - 1] + 1;
      if (!ok) {
        if (!o.file.empty()) {
          ::unlink((dir_ / o.file).c_str());
          std::erase(ctx.created, dir_ / o.file);
        }
        continue;
      }
      Deletions extra = Deletions::empty(o.rows);
      for (size_t s = 0; s < o.run.count; ++s) {
        const auto& planned = frags[o.run.first + s];
        const auto& now = ctx.base->frags[base_at.at(planned.ref.id)];
        if (!now.del || (planned.del && now.del->file == planned.del->file)) continue;
        for (uint64_t row = 0; row < now.ref.rows; ++row)
          if (now.del->test(row) && planned.live(row) && o.remap[s][row] >= 0)
            extra.set(static_cast<uint64_t>(o.remap[s][row]));
      }
      for (size_t s = 0; s < o.run.count; ++s) {
        ++stats.files_removed;
        if (!ctx.next.fragments[at[s]].deletions.empty()) ++stats.files_removed;
      }
      stats.fragments_removed += o.run.count;
      auto first = ctx.next.fragments.begin() + static_cast<std::ptrdiff_t>(at.front());
      first = ctx.next.fragments.erase(first, first + static_cast<std::ptrdiff_t>(o.run.count));
      any = true;
      if (o.file.empty() || extra.count == o.rows) continue;
      FragmentRef ref{ctx.next.next_fragment_id++, o.file, o.rows, "", 0};
      if (extra.count) {
        ref.deletions = fmt::format("{}/{}-{}.del", kDelDir, ref.id, io::random_hex(6));
        TRY(format::write_deletions(dir_ / ref.deletions, extra, o.rows));
        ctx.created.push_back(dir_ / ref.deletions);
        ref.deleted = extra.count;
        ++stats.files_added;
      }
      ctx.next.fragments.insert(first, std::move(ref));
      ++stats.fragments_added;
      ++stats.files_added;
    }
    return any;
  });
  if (!r) {
    drop_outputs();
    return Unexpected(r.error());
  }
  return stats;
}

Result<CleanupStats> TableImpl::cleanup(int64_t older_than_ms, bool delete_unverified) {
  std::lock_guard mg(maint_mu_);
  auto maint = TRY(io::FileLock::acquire(dir_ / kMaintLock));
  std::lock_guard g(write_mu_);
  auto lock = TRY(io::FileLock::acquire(dir_ / kWriterLock));
  TRY(refresh_locked());
  auto snap = current();
  const uint64_t head = snap->manifest.version;
  const int64_t cutoff = options_.now_ms() - older_than_ms;
  CleanupStats stats;
  std::unordered_set<std::string> keep_files, old_files;
  auto note = [](std::unordered_set<std::string>& set, const Manifest& m) {
    for (const auto& f : m.fragments) {
      set.insert(f.file);
      if (!f.deletions.empty()) set.insert(f.deletions);
    }
  };
  note(keep_files, snap->manifest);
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_ / kVerDir, ec)) {
    std::string fname = e.path().filename().string();
    uint64_t v = format::parse_manifest_name(fname);
    if (v == 0) {
      if (delete_unverified && fname.starts_with(".tmp-")) doomed.push_back(e.path());
      continue;
    }
    if (v == head) continue;
    auto bytes = io::read_file(e.path());
    auto m = bytes ? format::decode_manifest(*bytes) : Result<Manifest>(Unexpected(bytes.error()));
    if (m && v < head && m->timestamp_ms >= cutoff) {
      note(keep_files, *m);
      continue;
    }
    // Old, or unreadable: a damaged manifest can never be read again.
    if (m) note(old_files, *m);
    doomed.push_back(e.path());
    ++stats.old_versions;
  }
  if (ec) return fail("could not list the versions of table '{}': {}", name_, ec.message());
  // Manifests first, so no remaining version ever names a removed file.
  for (const auto& p : doomed) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) stats.bytes_removed += static_cast<uint64_t>(st.st_size);
    ::unlink(p.c_str());
  }
  if (!doomed.empty()) TRY(io::fsync_dir(dir_ / kVerDir));
  const auto week = std::chrono::hours(24 * 7);
  for (const char* sub : {kDataDir, kDelDir}) {
    for (const auto& e : fs::directory_iterator(dir_ / sub, ec)) {
      std::string rel = std::string(sub) + "/" + e.path().filename().string();
      if (keep_files.count(rel)) continue;
      bool unverified = !old_files.count(rel);
      if (unverified && !delete_unverified) {
        auto age = fs::file_time_type::clock::now() - fs::last_write_time(e.path(), ec);
        if (ec || age < week) continue;
      }
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) stats.bytes_removed += static_cast<uint64_t>(st.st_size);
      ::unlink(e.path().c_str());
    }
  }
  return stats;
}

}  // namespace vecdb
