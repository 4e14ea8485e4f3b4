// The portrait measurement over 500 episodes and 90 days of one-to-one
// messages (50,000 rows), against a plain read of the same rows in the
// same run. Prints the ratio and the longest time one query held the
// database lock, as a probe thread taking the lock saw it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "memory/portrait/portrait.h"
#include "storage/conversations/conversations.h"
#include "storage/episodes/episodes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void seed(const storage::Storage& store, int64_t now, int64_t messages) {
  constexpr int64_t kDay = 86'400'000;
  for (int i = 0; i < 500; ++i) {
    const int64_t start = now - (i % 90) * kDay - (i % 9) * 3'600'000 - 3'600'000;
    storage::insert_episode(store, {start, start + (10 + i % 80) * 60'000, fmt::format("Stretch {}", i), "work",
                                    fmt::format("Subject {}", i % 40), {"Code", "Slack"}, {}, {}}).value();
  }
  auto guard = db_lock::lock(store.db());
  auto* conn = guard.conn();
  storage::sql::exec(conn, "BEGIN");
  for (int c = 0; c < 50; ++c)
    storage::sql::exec(conn, fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, "
                                         "updated_at, last_message_at, is_group) VALUES ('c{0}', 'Slack', 'k{0}', "
                                         "'Person {0}', 0, 0, 0, 0)",
                                         c)
                                 .c_str());
  auto st = storage::sql::prepare(conn,
                                  "INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) "
                                  "VALUES (?1, ?2, 'x', ?3, ?4)");
  for (int64_t i = 0; i < messages; ++i) {
    st->bind(1, fmt::format("c{}", i % 50));
    st->bind(2, i % 3 == 0 ? std::string_view("outgoing") : std::string_view("incoming"));
    st->bind(3, fmt::format("h{}", i));
    st->bind(4, now - (i * 7'776'000'000 / messages));
    (void)st->run();
    sqlite3_reset(st->raw());
  }
  storage::sql::exec(conn, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  int64_t messages = 50'000;
  if (argc > 1) messages = std::stoll(argv[1]);
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-portrait-{}", ::getpid());
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  const int64_t now = 1'741'000'000'000;
  {
    auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'p'));
    seed(store, now, messages);

    constexpr int kRounds = 10;
    std::vector<double> plain, measured;
    for (int r = 0; r < kRounds; ++r) {
      auto t = Clock::now();
      auto eps = storage::episodes_started_between(store, now - 7'776'000'000, now, 500);
      auto rows = storage::one_to_one_message_times(store, now - 7'776'000'000);
      auto titles = storage::workstream_titles_by_episode(store);
      plain.push_back(ms_since(t));
      if (eps.empty() || rows.empty()) std::printf("nothing read\n");
    }
    // A probe takes the lock over and over while the measurement runs; its
    // longest wait is the longest hold of one query.
    std::atomic<bool> done{false};
    double longest_wait = 0;
    std::thread probe([&] {
      while (!done.load()) {
        auto t = Clock::now();
        { auto g = db_lock::lock(store.db()); }
        longest_wait = std::max(longest_wait, ms_since(t));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    uint64_t days = 0;
    for (int r = 0; r < kRounds; ++r) {
      auto t = Clock::now();
      days += portrait::measure(store, now).active_days;
      measured.push_back(ms_since(t));
    }
    done = true;
    probe.join();
    std::sort(plain.begin(), plain.end());
    std::sort(measured.begin(), measured.end());
    const double p = plain[kRounds / 2], m = measured[kRounds / 2];
    std::printf("plain read of 500 episodes and %lld messages: median %.1f ms\n", static_cast<long long>(messages), p);
    std::printf("portrait::measure: median %.1f ms (%llu active days per round); ratio %.2f\n", m,
                static_cast<unsigned long long>(days / kRounds), m / p);
    std::printf("longest database-lock hold of one query (probe wait): %.1f ms\n", longest_wait);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
