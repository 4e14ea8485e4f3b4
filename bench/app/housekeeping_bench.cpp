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
// Two more cases, each with a command through the lock every 100 ms (a
// read of the newest events, as a chat's first look) timed from asking for
// the lock to its end; each prints the longest hold and the command's
// worst wait. Target: no hold and no wait over 250 ms.
//   short: a store of captures none over 200 characters (nothing to train
//   a compression dictionary from), opened afresh as at a start, then
//   three passes, the third after 100 new short captures.
//   lost-vectors: every event marked embedded, then every mark cleared as
//   a start does after the vector file was lost.
//
//   bench_housekeeping [events...]    default 100000 1000000
//   bench_housekeeping short [events]           default 1000000
//   bench_housekeeping lost-vectors [events]    default 1000000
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
#include <memory>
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
#include "storage/events/events.h"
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

// A command through the lock every 100 ms; its worst wait since the last
// take, in ms.
class TenthSecondCommand {
 public:
  explicit TenthSecondCommand(const storage::Storage& db) : db_(db) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const auto t0 = Steady::now();
        {
          auto guard = db_lock::lock(db_.db());
          (void)storage::sql::exec(guard.conn(), "SELECT count(*) FROM (SELECT id FROM events ORDER BY id DESC LIMIT 20)");
        }
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count();
        int64_t seen = worst_ns_.load();
        while (ns > seen && !worst_ns_.compare_exchange_weak(seen, ns)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~TenthSecondCommand() {
    stop_ = true;
    thread_.join();
  }
  double take_worst_ms() { return static_cast<double>(worst_ns_.exchange(0)) / 1e6; }

 private:
  const storage::Storage& db_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> worst_ns_{0};
  std::thread thread_;
};

// A store of `events` captures, none over 200 characters, seeded once into
// `name` (kept in HOUSEKEEPING_BENCH_STORES when set) and opened afresh.
std::shared_ptr<storage::Storage> short_store(const std::filesystem::path& home, const std::string& name,
                                              size_t events, int64_t now) {
  const char* kept = std::getenv("HOUSEKEEPING_BENCH_STORES");
  const std::filesystem::path dir = (kept && *kept ? std::filesystem::path(kept) : home) / name;
  const bool reused = std::filesystem::exists(dir / "seeded");
  if (!reused) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  vlog::Capture quiet;
  auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", std::string(32, 'h')));
  if (!reused) {
    const auto t0 = Steady::now();
    testsupport::seed_events(*db, events, now, 42, 200);
    db->checkpoint();
    std::ofstream(dir / "seeded") << events << "\n";
    std::printf("%zu short events seeded in %.1f s\n", events, ms_since(t0) / 1000);
  } else {
    std::printf("%zu short events reused from %s\n", events, dir.c_str());
  }
  return db;
}

void print_hold(const char* what, const storage::Storage& db, double ran_ms, double worst_wait_ms) {
  const auto hold = db.db().longest_hold_for_tests();
  const double hold_ms = static_cast<double>(hold.ns) / 1e6;
  std::printf("  %-34s ran %7.1f ms  longest hold %7.1f ms (%s)  command waited at most %7.1f ms%s\n", what, ran_ms,
              hold_ms, hold.site.c_str(), worst_wait_ms,
              hold_ms > 250 || worst_wait_ms > 250 ? "  OVER 250 ms" : "");
}

void run_short(size_t events) {
  testsupport::TempHome home;
  shell::HeadlessApp app;
  const int64_t now = vclock::get().now_ms();
  auto db = short_store(home.root(), fmt::format("short-{}", events), events, now);
  {
    auto guard = db_lock::lock(db->db());
    (void)storage::sql::exec(guard.conn(), "DELETE FROM zdicts");
  }
  app.registry().manage(db);
  app.registry().manage(std::make_shared<guard::PrivacyGuard>());
  app.registry().manage(
      std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(home.root() / "vectors")));
  app_hooks::set_service_hooks();
  std::printf("\n%zu short events, housekeeping passes beside a command every 100 ms:\n", events);
  TenthSecondCommand command(*db);
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 2) testsupport::seed_events(*db, 100, now, 44, 200);
    (void)command.take_worst_ms();
    // The pass's longest hold, and the compression duty's own.
    db_lock::LongestHold longest, compression;
    std::string duty;
    auto close = [&] {
      auto hold = db->db().longest_hold_for_tests();
      if (duty == "old-event compression") compression = hold;
      if (hold.ns > longest.ns) longest = hold;
      db->db().reset_longest_hold();
    };
    db->db().reset_longest_hold();
    const auto t0 = Steady::now();
    {
      vlog::Capture quiet;
      shell::housekeeping_pass(app, vclock::get(), [&](std::string_view next) {
        close();
        duty = next;
      });
      close();
    }
    const double ran = ms_since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the command's last turn
    const double waited = command.take_worst_ms();
    std::printf("  %-30s ran %7.1f ms  longest hold %6.1f ms (%s)  compression's %6.1f ms  "
                "command waited at most %6.1f ms%s\n",
                pass == 0 ? "first pass after opening" : pass == 1 ? "second pass" : "after 100 new short captures",
                ran, static_cast<double>(longest.ns) / 1e6, longest.site.c_str(),
                static_cast<double>(compression.ns) / 1e6, waited,
                longest.ns > 250'000'000 || waited > 250 ? "  OVER 250 ms" : "");
  }
  {
    auto guard = db_lock::lock(db->db());
    auto st = storage::sql::prepare(guard.conn(), "SELECT count(*) FROM zdicts");
    std::printf("  dictionaries trained: %lld\n", st && st->step() == SQLITE_ROW ? static_cast<long long>(st->int64(0)) : -1LL);
  }
}

void run_lost_vectors(size_t events) {
  testsupport::TempHome home;
  const int64_t now = vclock::get().now_ms();
  auto db = short_store(home.root(), fmt::format("short-{}", events), events, now);
  const auto marked0 = Steady::now();
  {
    auto guard = db_lock::lock(db->db());
    (void)storage::sql::exec(guard.conn(), "UPDATE events SET embedded_at = 1");
    // The log of that one write back in the file before the clock starts:
    // else the first commit timed would copy it back.
    (void)storage::sql::exec(guard.conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::printf("every mark set in %.1f s\n\n%zu events, every embedding mark cleared beside a command every 100 ms:\n",
              ms_since(marked0) / 1000, events);
  TenthSecondCommand command(*db);
  (void)command.take_worst_ms();
  db->db().reset_longest_hold();
  const auto t0 = Steady::now();
  const uint64_t cleared = storage::forget_embeddings(*db);
  const double ran = ms_since(t0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  print_hold(fmt::format("{} marks cleared", cleared).c_str(), *db, ran, command.take_worst_ms());
}

}  // namespace

int main(int argc, char** argv) {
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
  if (argc > 1 && (std::string(argv[1]) == "short" || std::string(argv[1]) == "lost-vectors")) {
    const size_t events = argc > 2 ? std::stoul(argv[2]) : 1'000'000;
    if (std::string(argv[1]) == "short")
      run_short(events);
    else
      run_lost_vectors(events);
    testsupport::restore_models();
    return 0;
  }
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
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
