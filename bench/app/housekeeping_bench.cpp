// The housekeeping pass over a heavy user's store: 100,000 and then
// 1,000,000 captured events (with one done job for every 20 events and one
// person for every 1,000), the models at a loopback server. Three passes at
// each size, each duty timed on its own: its longest run and the longest
// hold of the database lock while it ran. Targets: no hold over 120 ms, no
// run over 1 s. The 100,000-event pass is the baseline of the ratio.
// A fourth pass, after 5 % more events and their done jobs, runs beside a
// capture-like writer and a reader on the lock's connection, each every
// 10 ms, and prints the longest each waited:
// a merge on its own connection keeps writers waiting for the engine's
// write lock, under the lock, and readers behind them.
//
//   bench_housekeeping [events...]    default 100000 1000000
//   HOUSEKEEPING_BENCH_STORES=DIR      keeps the seeded stores in DIR and
//                                      reuses them (done jobs added again and
//                                      the daily marks cleared each run)
// Run on a session bus with a keyring (scripts/own_bus.sh).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "app/housekeeping.h"
#include "app/service_hooks.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/guard.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/seeded_events.h"
#include "support/temp_home.h"

namespace {

using Steady = std::chrono::steady_clock;

struct DutyFigure {
  double run_ms = 0;
  double hold_ms = 0;
  std::string hold_site;
  double write_wait_ms = -1;  // in the probed pass only
  double read_wait_ms = -1;
};

// A write and a read through the lock every 10 ms, each timed from asking
// for the lock to its end. A wait counts for the duty that was running when
// it began: duties before a slow one end quickly and would take its blame.
class Probe {
 public:
  explicit Probe(const storage::Storage& db) : db_(db) {
    auto guard = db_lock::lock(db_.db());
    (void)storage::sql::exec(guard.conn(), "CREATE TABLE IF NOT EXISTS bench_probe (at INTEGER)");
  }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        timed(true, "INSERT INTO bench_probe (at) VALUES (1)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timed(false, "SELECT count(*) FROM (SELECT id FROM events ORDER BY id DESC LIMIT 20)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Probe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void set_duty(const std::string& duty) {
    std::lock_guard lk(m_);
    duty_ = duty;
  }
  // The longest write and read waits begun while the duty ran, in ms.
  std::pair<double, double> waits_of(const std::string& duty) {
    std::lock_guard lk(m_);
    auto it = waits_.find(duty);
    if (it == waits_.end()) return {0, 0};
    return {it->second.first / 1e6, it->second.second / 1e6};
  }

 private:
  void timed(bool write, const char* sql) {
    std::string duty;
    {
      std::lock_guard lk(m_);
      duty = duty_;
    }
    const auto t0 = Steady::now();
    {
      auto guard = db_lock::lock(db_.db());
      (void)storage::sql::exec(guard.conn(), sql);
    }
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count();
    std::lock_guard lk(m_);
    auto& w = waits_[duty];
    (write ? w.first : w.second) = std::max(write ? w.first : w.second, ns);
  }
  const storage::Storage& db_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string duty_;
  std::map<std::string, std::pair<int64_t, int64_t>> waits_;
  std::thread thread_;
};

double ms_since(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

// Done jobs and people beside the events, in one transaction.
void seed_rest(const storage::Storage& db, size_t events, int64_t now) {
  auto guard = db_lock::lock(db.db());
  (void)storage::sql::exec(guard.conn(), "BEGIN");
  auto job = storage::sql::prepare(guard.conn(),
                                   "INSERT INTO jobs (kind, payload, status, run_after, created_at, updated_at) "
                                   "VALUES ('embed_event', ?1, 'done', ?2, ?2, ?2)");
  for (size_t i = 0; job && i < events / 20; ++i) {
    sqlite3_reset(job->raw());
    job->bind(1, std::string_view(fmt::format(R"({{"event_id":{}}})", i + 1)));
    job->bind(2, now - static_cast<int64_t>(events / 20 - i) * 1000);
    (void)job->step();
  }
  job = {};
  auto person = storage::sql::prepare(
      guard.conn(), "INSERT INTO people (id, display_name, kind, created_at) VALUES (?1, ?2, 'person', ?3)");
  for (size_t i = 0; person && i < events / 1000; ++i) {
    sqlite3_reset(person->raw());
    person->bind(1, std::string_view(fmt::format("p-{}", i)));
    person->bind(2, std::string_view(fmt::format("{} {}", testsupport::syllable_word(i), testsupport::syllable_word(i + 7))));
    person->bind(3, now);
    (void)person->step();
  }
  person = {};
  (void)storage::sql::exec(guard.conn(), "COMMIT");
}

struct Size {
  size_t events = 0;
  std::map<std::string, DutyFigure> duties;
  double pass_ms = 0;  // the longest whole pass
};

Size run(size_t events) {
  Size out;
  out.events = events;
  testsupport::TempHome home;
  shell::HeadlessApp app;
  const char* kept = std::getenv("HOUSEKEEPING_BENCH_STORES");
  const std::filesystem::path store_dir =
      (kept && *kept ? std::filesystem::path(kept) : home.root()) / fmt::format("events-{}", events);
  const bool reused = std::filesystem::exists(store_dir / "seeded");
  if (!reused) {
    std::filesystem::remove_all(store_dir);
    std::filesystem::create_directories(store_dir);
  }
  auto db = std::make_shared<storage::Storage>([&] {
    vlog::Capture quiet;
    return storage::Storage::open_at(store_dir / "vellory.db", std::string(32, 'h'));
  }());
  const int64_t now = vclock::get().now_ms();
  const auto seeded = Steady::now();
  if (!reused) testsupport::seed_events(*db, events, now);
  seed_rest(*db, events, now);
  // A kept store's daily duties ran on an earlier day of its own.
  db->set_string_setting("vocab_daily_day", "");
  db->checkpoint();
  if (reused) {
    std::printf("%zu events reused from %s (done jobs added again)\n", events, store_dir.c_str());
  } else {
    std::ofstream(store_dir / "seeded") << events << "\n";
    std::printf("%zu events seeded in %.1f s\n", events, ms_since(seeded) / 1000);
  }
  app.registry().manage(db);
  app.registry().manage(std::make_shared<guard::PrivacyGuard>());
  app.registry().manage(
      std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(home.root() / "vectors")));
  app_hooks::set_service_hooks();

  Probe probe(*db);
  for (int pass = 0; pass < 4; ++pass) {
    const bool probed = pass == 3;
    if (probed) {
      // New captures and their done jobs: the purge leaves the whole index
      // to be merged again, its common words' long lists with it.
      testsupport::seed_events(*db, events / 20, now, 43);
      seed_rest(*db, events, now);
      probe.start();
    }
    std::string current;
    Steady::time_point started{};
    auto close = [&] {
      if (current.empty()) return;
      auto& f = out.duties[current];
      f.run_ms = std::max(f.run_ms, ms_since(started));
      if (probed) return;
      const auto hold = db->db().longest_hold_for_tests();
      if (static_cast<double>(hold.ns) / 1e6 > f.hold_ms) {
        f.hold_ms = static_cast<double>(hold.ns) / 1e6;
        f.hold_site = hold.site;
      }
    };
    const auto pass0 = Steady::now();
    {
      vlog::Capture quiet;
      shell::housekeeping_pass(app, vclock::get(), [&](std::string_view duty) {
        close();
        current = duty;
        db->db().reset_longest_hold();
        probe.set_duty(current);
        started = Steady::now();
      });
      close();
      probe.set_duty("");
    }
    out.pass_ms = std::max(out.pass_ms, ms_since(pass0));
  }
  for (auto& [name, f] : out.duties) std::tie(f.write_wait_ms, f.read_wait_ms) = probe.waits_of(name);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  testsupport::LoopbackServer server{std::chrono::seconds(3600)};
  server.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  server.route("/v1/embeddings", std::nullopt, testsupport::one_unit_vector(vector_store::kWidth));
  testsupport::point_models_at(server);
  setenv("OPENAI_API_KEY", "sk-bench", 1);

  {
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    std::printf("machine load: %s\n", line.c_str());
  }
  std::vector<Size> results;
  for (size_t n : sizes) results.push_back(run(n));

  const Size& base = results.front();
  for (const auto& r : results) {
    double worst_hold = 0, worst_run = 0;
    double worst_write = 0, worst_read = 0;
    std::printf("\n%zu events, four passes (longest run; longest database hold while the duty ran, in the three "
                "quiet passes; in the fourth the longest a write and a read through the lock waited):\n",
                r.events);
    for (const auto& [name, f] : r.duties) {
      worst_hold = std::max(worst_hold, f.hold_ms);
      worst_run = std::max(worst_run, f.run_ms);
      worst_write = std::max(worst_write, f.write_wait_ms);
      worst_read = std::max(worst_read, f.read_wait_ms);
      if (f.run_ms < 5 && f.hold_ms < 5 && f.write_wait_ms < 5 && f.read_wait_ms < 5) continue;  // noise
      std::printf("  %-22s run %7.1f ms  hold %6.1f ms  write waited %6.1f ms  read waited %6.1f ms%s%s  %s\n",
                  name.c_str(), f.run_ms, f.hold_ms, f.write_wait_ms, f.read_wait_ms,
                  f.hold_ms > 120 ? "  HOLD OVER 120 ms" : "", f.run_ms > 1000 ? "  RUN OVER 1 s" : "",
                  f.hold_site.c_str());
    }
    std::printf("  beside the fourth pass: a write waited at most %.1f ms, a read at most %.1f ms\n", worst_write,
                worst_read);
    std::printf("  every duty: longest hold %.1f ms (%.2fx the 120 ms bound), longest run %.0f ms (%.2fx 1 s); "
                "longest pass %.0f ms, %.2fx the %zu-event pass\n",
                worst_hold, worst_hold / 120, worst_run, worst_run / 1000, r.pass_ms,
                base.pass_ms > 0 ? r.pass_ms / base.pass_ms : 0.0, base.events);
  }
  testsupport::restore_models();
  return 0;
}
