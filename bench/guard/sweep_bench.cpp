// The never-read sweep over a store of captured events (100,000 by default,
// "bench_guard_sweep N" for another size; one in 500 is a banking page):
// the sliced sweep's run and longest hold of the database lock, against
// the one-piece walk it replaces (every event read under one hold).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/guard_sweep.h"
#include "core/db_lock.h"
#include "core/guard.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double longest_ms(const storage::Storage& s) { return static_cast<double>(s.db().longest_hold_for_tests().ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::stoi(argv[1]) : 100'000;
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-sweep-{}", ::getpid());
  fs::create_directories(dir);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    const auto fill0 = Clock::now();
    for (int i = 0; i < events; ++i) {
      std::string text = i % 500 == 0 ? fmt::format("URL: https://www.chase.com/accounts\nbalance {}", i)
                                      : fmt::format("Notes on the {} draft, line {} of the weekly review", i % 97, i);
      while (text.size() < 400) text += fmt::format(" and item {}", text.size());
      storage::insert_event(s, i % 500 == 0 ? "Firefox" : "Editor", std::nullopt, "Page", "screen", text,
                            fmt::format("{:016x}", i * 2654435761u), static_cast<int64_t>(text.size()), 0, i, 0.5);
    }
    std::printf("corpus: %d events in %.1f s\n", events, ms_since(fill0) / 1000);

    s.db().reset_longest_hold();
    const auto whole0 = Clock::now();
    const auto flagged = storage::select_events(
                             s, 0,
                             [](const storage::Event& e) {
                               return guard::crypto_wallet_app(e.app_name).has_value() ||
                                      guard::sensitive_kind(e.window_title, e.content);
                             },
                             [] { return true; })
                             .flagged;
    std::printf("one-piece walk: %zu flagged in %.0f ms, longest hold %.1f ms\n", flagged.size(), ms_since(whole0),
                longest_ms(s));

    s.db().reset_longest_hold();
    const auto sliced0 = Clock::now();
    auto r = guard::sweep_sensitive_events_in(s, nullptr, [](std::string_view) -> Result<void> { return {}; });
    std::printf("sliced sweep: %llu removed in %.0f ms, longest hold %.1f ms (%.2fx the 120 ms bound), %s\n",
                static_cast<unsigned long long>(r.captures), ms_since(sliced0), longest_ms(s), longest_ms(s) / 120,
                r.complete ? "complete" : "not complete");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
