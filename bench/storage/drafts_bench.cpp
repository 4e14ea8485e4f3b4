// Linking a captured own post to its posted draft, as the social recording
// does for every own post while it holds the database lock, with 200 posted
// drafts inside the 48-hour window, against a plain SELECT of those rows in
// the same run. Prints both medians and the ratio: capture waits on this.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/drafts/drafts.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDrafts = 200;
constexpr int kRounds = 200;
constexpr int64_t kNow = 1'700'000'000'000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string post_text(int i) {
  return fmt::format("Draft {} about the pricing change we shipped this week, what customers asked for and what we "
                     "learned from the first {} replies under the launch thread",
                     i, i % 17);
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "quillet-bench-drafts-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    for (int i = 0; i < kDrafts; ++i) {
      auto id = storage::insert_draft(s, {{"angle", {post_text(i)}, "", "", ""}}, kNow, "Pricing", {}, false, "x");
      storage::mark_draft_posted(s, id.front(), post_text(i), kNow - i * 60'000);
    }
    std::vector<double> link, plain;
    for (int r = 0; r < kRounds; ++r) {
      // A post that matches no draft: every candidate is read and scored.
      const std::string text = fmt::format("Something else entirely, round {} of a long scroll through the feed", r);
      {
        auto guard = db_lock::lock(s.db());
        auto t0 = Clock::now();
        storage::link_posted_draft(guard.conn(), "x:none", text, kNow);
        link.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      {
        auto guard = db_lock::lock(s.db());
        auto t0 = Clock::now();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(guard.conn(),
                           "SELECT id, final_text FROM drafts WHERE status = 'posted' AND post_id IS NULL AND "
                           "final_text IS NOT NULL AND posted_at BETWEEN ?1 AND ?2",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, kNow - 172'800'000);
        sqlite3_bind_int64(st, 2, kNow + 172'800'000);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(st, 1));
        sqlite3_finalize(st);
        plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (bytes == 0) return 1;
      }
    }
    const double a = median(link), b = median(plain);
    fmt::print("link_posted_draft with {} candidates: {:.1f} us median; plain SELECT of the rows: {:.1f} us; "
               "ratio {:.2f}\n",
               kDrafts, a, b, b > 0 ? a / b : 0.0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
