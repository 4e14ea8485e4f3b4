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
// Run on a session bus with a keyring (scripts/own_bus.sh).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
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

void keep_longest(std::atomic<int64_t>& most, int64_t ns) {
  int64_t seen = most.load();
  while (ns > seen && !most.compare_exchange_weak(seen, ns)) {
  }
}

// A write and a read through the lock every 10 ms, each timed from asking
// for the lock to its end.
class Probe {
 public:
  explicit Probe(const storage::Storage& db) : db_(db) {
    auto guard = db_lock::lock(db_.db());
    (void)storage::sql::exec(guard.conn(), "CREATE TABLE IF NOT EXISTS bench_probe (at INTEGER)");
  }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        timed(write_ns_, "INSERT INTO bench_probe (at) VALUES (1)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timed(read_ns_, "SELECT count(*) FROM (SELECT id FROM events ORDER BY id DESC LIMIT 20)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Probe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The longest waits since the last call, in ms.
  std::pair<double, double> take() { return {write_ns_.exchange(0) / 1e6, read_ns_.exchange(0) / 1e6}; }

 private:
  void timed(std::atomic<int64_t>& most, const char* sql) {
    const auto t0 = Steady::now();
    {
      auto guard = db_lock::lock(db_.db());
      (void)storage::sql::exec(guard.conn(), sql);
    }
    keep_longest(most, std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count());
  }
  const storage::Storage& db_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> write_ns_{0}, read_ns_{0};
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
  auto db = std::make_shared<storage::Storage>([] {
    vlog::Capture quiet;
    return storage::Storage::open();
  }());
  const int64_t now = vclock::get().now_ms();
  const auto seeded = Steady::now();
  testsupport::seed_events(*db, events, now);
  seed_rest(*db, events, now);
  db->checkpoint();
  std::printf("%zu events seeded in %.1f s\n", events, ms_since(seeded) / 1000);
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
      if (probed) {
        std::tie(f.write_wait_ms, f.read_wait_ms) = probe.take();
        return;
      }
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
        if (probed) (void)probe.take();
        started = Steady::now();
      });
      close();
    }
    out.pass_ms = std::max(out.pass_ms, ms_since(pass0));
  }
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
