// Recording a page of 200 posts, 50 of them the user's own, as capture does
// every few seconds while the user scrolls: first sight and the merge of a
// second sight, against plain inserts of the same rows in the same run.
// Prints the ratios and the longest wait another store user had for the
// database lock meanwhile, which is what capture makes the rest wait.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/social/social.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPosts = 200;
constexpr int kOwn = 50;
constexpr int kPages = 40;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<social::XPost> page(int n) {
  std::vector<social::XPost> out;
  for (int i = 0; i < kPosts; ++i) {
    social::XPost p;
    p.id = fmt::format("{}{:03}", n, i);
    p.handle = i < kOwn ? "me" : fmt::format("author{}", i % 37);
    p.author = fmt::format("Author {}", i % 37);
    p.url = fmt::format("https://x.com/{}/status/{}", p.handle, p.id);
    p.text = fmt::format("Post {} on page {}: a few sentences about pricing, launches and the week ahead, with a "
                         "link to example.org/{} and #tag{}",
                         i, n, i, i % 11);
    p.time_text = i % 3 == 0 ? "5 hours ago" : i % 3 == 1 ? "Oct 3" : "12 minutes ago";
    p.likes = i * 3;
    p.views = i * 100;
    p.replies = i % 7;
    p.media = {"image"};
    out.push_back(std::move(p));
  }
  return out;
}

void exec(sqlite3* conn, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "sql failed: {}\n", err ? err : "?");
    exit(1);
  }
}

// The same rows as plain inserts into a copy of the table, in one
// transaction under one hold of the lock.
double plain_page(const storage::Storage& s, const std::vector<social::XPost>& posts, int64_t now) {
  auto t0 = Clock::now();
  auto guard = db_lock::lock(s.db());
  sqlite3* conn = guard.conn();
  exec(conn, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO plain_posts (id, platform, url, handle, author, text, likes, views, replies, media, "
                     "first_seen_at, last_seen_at) VALUES (?1, 'x', ?2, ?3, ?4, ?5, ?6, ?7, ?8, '[\"image\"]', ?9, ?9)",
                     -1, &st, nullptr);
  for (const auto& p : posts) {
    sqlite3_reset(st);
    const std::string id = "x:" + p.id;
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, p.url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, p.handle.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, p.author.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, p.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 6, *p.likes);
    sqlite3_bind_int64(st, 7, *p.views);
    sqlite3_bind_int64(st, 8, *p.replies);
    sqlite3_bind_int64(st, 9, now);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  exec(conn, "COMMIT");
  return ms_since(t0);
}

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  std::string tmpl = (fs::temp_directory_path() / "quillet-social-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    {
      auto guard = db_lock::lock(s.db());
      exec(guard.conn(), "CREATE TABLE plain_posts AS SELECT * FROM social_posts WHERE 0");
    }
    s.set_string_setting("x_handle", "me");

    // Another user of the store takes the lock over and over while the
    // pages are recorded; its longest wait is what capture costs the rest.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longest_wait_us{0};
    std::thread other([&] {
      while (!stop) {
        auto t0 = Clock::now();
        { auto guard = db_lock::lock(s.db()); }
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        if (waited > longest_wait_us) longest_wait_us = waited;
        std::this_thread::yield();
      }
    });

    int64_t now = 1'790'935'200'000;
    std::vector<double> first, again, plain;
    for (int n = 0; n < kPages; ++n) {
      const auto posts = page(n);
      auto t0 = Clock::now();
      if (storage::record_social_posts(s, posts, "https://x.com/home", std::string("me"), now) != kPosts) {
        fmt::print(stderr, "a page was not stored whole\n");
        return 1;
      }
      first.push_back(ms_since(t0));
      now += 60'000;
      t0 = Clock::now();
      storage::record_social_posts(s, posts, "https://x.com/home", std::string("me"), now);
      again.push_back(ms_since(t0));
      plain.push_back(plain_page(s, posts, now));
    }
    stop = true;
    other.join();

    const double base = median(plain);
    fmt::print("record_social_posts, {} pages of {} posts ({} own):\n", kPages, kPosts, kOwn);
    fmt::print("  plain inserts of the same rows: {:.2f} ms a page (median)\n", base);
    fmt::print("  first sight: {:.2f} ms a page (median), {:.1f}x the plain inserts\n", median(first),
               median(first) / base);
    fmt::print("  seen again (merge): {:.2f} ms a page (median), {:.1f}x the plain inserts\n", median(again),
               median(again) / base);
    fmt::print("  lock: held once per page; the longest wait of another store user was {:.2f} ms\n",
               static_cast<double>(longest_wait_us.load()) / 1000.0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
