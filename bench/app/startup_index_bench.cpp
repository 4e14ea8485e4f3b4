// The program's start-up with a large vector index out of the page cache:
// the real program on a desktop of its own (Xvfb, openbox, a session bus
// and an unlocked keyring, past the first run), started in turns with an
// empty index and with one of `rows` x 1536 random rows in the account's
// index folder, the index's files evicted before each start. Both starts
// use the same database (the program ran once before, no captured events;
// the rows' ids match none, so a full index queues no embedding and an
// empty one marks nothing). Reads the "[startup]" marks of each start:
// "setup ends" and the vector store's open. Medians of `starts` each.
// Target: setup ends with the full index <= 1.2x with the empty one.
//
// With "events" first, the same starts compare a database of 1,000
// captured events (the baseline) with one of `events`, in turns, the
// database's files out of the page cache before each start: "setup ends",
// the database's open and each of its steps. Target: setup ends <= 1.5x.
//
// With "outside" first, one start after another program wrote events to a
// database of `events` short captures (the words of its events then go
// uncounted, and the start counts them all again), every event marked
// embedded though the index is empty (its file was lost), the newest
// `week` of them captured in the last seven days, so the start clears
// every mark and queues that week for embedding again. Housekeeping runs
// every 5 s; the headless program is asked for a new chat every 100 ms from
// its spawn until a few seconds after both the count and the queueing
// ended. Prints when setup ended, the count and the queueing ended, the
// longest hold of the database lock its timing log noted, and the worst
// wait of the command, with the machine's load. Targets: no hold over
// 200 ms, no wait over 300 ms.
//
//   bench_startup_index [rows] [starts]   default 100000 rows, 11 starts
//   bench_startup_index events [events] [starts]   default 1000000, 5 starts
//   bench_startup_index outside [events] [week]    default 1000000, 78000
//   QUILLET_BENCH_LOG names a file for the last start's output.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/lock_holds.h"
#include "bench/support/page_cache.h"
#include "bench/support/random_index.h"
#include "core/accounts.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "memory/vector_store.h"
#include "storage/events/events.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/seeded_events.h"
#include "tests/app/child.h"
#include "tests/app/program_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testsupport::Reply;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The "+N ms" of the first "[startup]" mark that reads `text`.
std::optional<double> mark_ms(const std::string& output, const std::string& text) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(R"(\[startup\] \+(\d+) ms )" + text))) return std::nullopt;
  return std::stod(m[1].str());
}

struct Start {
  double setup_ends = 0;  // the program's own mark
  double db_open = 0;     // "opening the database" to "database open"
  std::string output;
  double store_open = 0;  // "opening the vector store" to "vector store open"
  double wall = 0;        // from the spawn until the mark was read
};

// Loopback stand-ins for the model interface and the back end, so a start
// never reaches outside.
struct Servers {
  testsupport::LoopbackServer embeddings{std::chrono::seconds(3600)};
  testsupport::LoopbackServer backend{std::chrono::seconds(3600)};
  Servers() {
    embeddings.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
      if (req.target != "/v1/embeddings") return Reply::json(404, "{}");
      return Reply::json(200, testsupport::unit_vector_per_input(req, vector_store::kWidth));
    });
    backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  }
  std::vector<std::string> env() const {
    return {"NIMBO_OPENAI_URL=" + embeddings.base_url(), "OPENAI_API_KEY=sk-rig",
            "NIMBO_PROXY_URL=" + backend.base_url(), "VELLORY_LOG_CONTENT=0", "GDK_BACKEND=x11"};
  }
};

// One start until setup ends, then an orderly stop; the output is kept.
std::optional<Start> start_once(const Servers& servers, std::string& output) {
  const auto t0 = SteadyClock::now();
  testapp::Child program({}, servers.env(), QUILLET_PROGRAM);
  Start s;
  try {
    program.wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
    s.wall = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
  } catch (const std::exception&) {
    program.stop(SIGTERM);
    output = program.output();
    return std::nullopt;
  }
  program.stop(SIGTERM);
  output = program.output();
  const auto ends = mark_ms(output, "setup ends");
  const auto opening = mark_ms(output, "opening the vector store");
  const auto open = mark_ms(output, "vector store open");
  if (!ends || !opening || !open) return std::nullopt;
  s.setup_ends = *ends;
  s.store_open = *open - *opening;
  const auto db_opening = mark_ms(output, "opening the database");
  const auto db_open = mark_ms(output, "database open");
  if (db_opening && db_open) s.db_open = *db_open - *db_opening;
  s.output = output;
  return s;
}

// The marks between "opening the database" and "setup ends", each with the
// time since the mark before it.
std::vector<std::pair<std::string, double>> steps(const std::string& output) {
  std::vector<std::pair<std::string, double>> out;
  const std::regex mark(R"(\[startup\] \+(\d+) ms ([^\n]*))");
  double last = -1;
  bool on = false;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), mark); it != std::sregex_iterator(); ++it) {
    const double at = std::stod((*it)[1].str());
    const std::string what = (*it)[2].str();
    if (what.starts_with("opening the database")) on = true;
    if (on && last >= 0) out.emplace_back(what, at - last);
    last = at;
    if (what.starts_with("setup ends")) break;
  }
  return out;
}

constexpr int64_t kSeedNow = 1'767'000'000'000;

// 1,000 events against `events`, each in a copy of the first start's data
// folder moved into place for its start.
int compare_events(testapp::ProgramDesktop& rig, const Servers& servers, size_t events, int starts) {
  const fs::path data = accounts::data_dir();
  const fs::path small = rig.home.root() / "bench-1k", large = rig.home.root() / "bench-large";
  for (const auto& [aside, n] : {std::pair{small, size_t{1000}}, std::pair{large, events}}) {
    fs::copy(data, aside, fs::copy_options::recursive);
    fs::rename(data, rig.home.root() / "bench-spare");
    fs::rename(aside, data);
    const auto t0 = SteadyClock::now();
    {
      vlog::Capture quiet;
      auto db = storage::Storage::open();
      testsupport::seed_events(db, n, kSeedNow);
      db.checkpoint();
    }
    fmt::print("seeded {} events in {:.1f} s\n", n,
               std::chrono::duration<double>(SteadyClock::now() - t0).count());
    fs::rename(data, aside);
    fs::rename(rig.home.root() / "bench-spare", data);
  }
  std::vector<double> ends[2], opens[2];
  std::string last[2];
  for (int i = 0; i < starts; ++i) {
    for (const bool big : {i % 2 == 0, i % 2 != 0}) {
      const fs::path& aside = big ? large : small;
      fs::rename(data, rig.home.root() / "bench-spare");
      fs::rename(aside, data);
      pagecache::evict(data);
      std::string output;
      const auto s = start_once(servers, output);
      fs::rename(data, aside);
      fs::rename(rig.home.root() / "bench-spare", data);
      if (!s) {
        fmt::print(stderr, "a start never reached its setup's end:\n{}\n", output);
        return 1;
      }
      ends[big].push_back(s->setup_ends);
      opens[big].push_back(s->db_open);
      last[big] = s->output;
    }
  }
  if (const char* log = std::getenv("QUILLET_BENCH_LOG")) std::ofstream(log) << last[1];
  const double base = median(ends[0]), heavy = median(ends[1]);
  fmt::print("{} starts each, database out of the page cache: setup ends at {:.0f} ms with {} events, {:.0f} ms "
             "with 1,000 -> {:.2f} (target <= 1.5)\n",
             starts, heavy, events, base, base > 0 ? heavy / base : 0.0);
  fmt::print("  the database's open: {:.0f} ms with {} events, {:.0f} ms with 1,000\n", median(opens[1]), events,
             median(opens[0]));
  fmt::print("  the last starts, step by step (with {} events | with 1,000):\n", events);
  const auto heavy_steps = steps(last[1]), base_steps = steps(last[0]);
  for (size_t i = 0; i < heavy_steps.size(); ++i) {
    const bool same = i < base_steps.size() && base_steps[i].first == heavy_steps[i].first;
    fmt::print("    {:>5.0f} ms | {:>5} ms  {}\n", heavy_steps[i].second,
               same ? fmt::format("{:.0f}", base_steps[i].second) : "?", heavy_steps[i].first);
  }
  return 0;
}

// A start after outside writes to a database of `events`, with a command
// every 100 ms through the headless transport.
int after_outside_writes(testapp::ProgramDesktop& rig, const Servers& servers, size_t events, size_t week) {
  const auto t0 = SteadyClock::now();
  {
    vlog::Capture quiet;
    auto db = storage::Storage::open();
    const int64_t now = vclock::get().now_ms();
    const int64_t newest = testsupport::seed_events(db, events, now, 42, 200);
    {
      // The newest `week` events spread over the last six days, every
      // event marked as in the index that is gone.
      auto guard = db_lock::lock(db.db());
      auto st = storage::sql::prepare(guard.conn(),
                                      "UPDATE events SET ts_utc = ?1 - (?2 - id) * ?3 WHERE id > ?2 - ?4");
      if (!st) {
        fmt::print(stderr, "could not date the week: {}\n", st.error());
        return 1;
      }
      st->bind(1, now - 1000);
      st->bind(2, newest);
      st->bind(3, static_cast<int64_t>(6 * 86'400'000LL / static_cast<int64_t>(std::max<size_t>(week, 1))));
      st->bind(4, static_cast<int64_t>(week));
      if (auto r = st->run(); !r) {
        fmt::print(stderr, "could not date the week: {}\n", r.error());
        return 1;
      }
      if (auto r = storage::sql::exec(guard.conn(), "UPDATE events SET embedded_at = 1"); !r) {
        fmt::print(stderr, "could not mark the events embedded: {}\n", r.error());
        return 1;
      }
    }
    {
      // This connection without the program's counting triggers is another
      // program writing to the file: its event goes uncounted.
      auto guard = db_lock::lock(db.db());
      if (auto r = storage::sql::exec(guard.conn(), "DROP TRIGGER temp.event_terms_count_ai; "
                                                    "DROP TRIGGER temp.event_terms_count_ad; "
                                                    "DROP TRIGGER temp.event_terms_count_au");
          !r) {
        fmt::print(stderr, "could not write as another program: {}\n", r.error());
        return 1;
      }
    }
    testsupport::seed_events(db, 1, now, 43, 200);
    db.checkpoint();
  }
  fmt::print("seeded {} short events ({} of the last week, all marked embedded) and one written from outside in "
             "{:.1f} s\n",
             events, week, std::chrono::duration<double>(SteadyClock::now() - t0).count());
  const size_t log_from = lockholds::perf_log_size();
  pagecache::evict(accounts::data_dir());

  const auto spawned = SteadyClock::now();
  auto since_spawn = [&] { return std::chrono::duration<double, std::milli>(SteadyClock::now() - spawned).count(); };
  auto env = servers.env();
  env.push_back("QUILLET_HOUSEKEEPING_EVERY_MS=5000");
  testapp::Child program({"--headless"}, env, QUILLET_PROGRAM);
  uint16_t port = 0;
  try {
    port = static_cast<uint16_t>(std::stoi(program.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)", 120s)));
  } catch (const std::exception&) {
    program.stop(SIGTERM);
    fmt::print(stderr, "the program never opened its transport:\n{}\n", program.output());
    return 1;
  }
  std::string token;
  while (token.empty() && since_spawn() < 60'000) {
    token = testapp::token_of(rig.home);
    if (token.empty()) std::this_thread::sleep_for(10ms);
  }
  // Every 100 ms: a new chat, timed from the call to its answer.
  double worst_ms = 0, worst_at = 0, counted_at = -1, queued_at = -1;
  size_t calls = 0, refused = 0;
  const std::regex counted(R"(\[storage\] event_terms: counted \d+ words again)");
  const std::regex queued(R"(vector index was empty: \d+ event\(s\) marked for re-embedding, \d+ queued now)");
  auto next = SteadyClock::now();
  while (since_spawn() < 300'000) {
    const double asked_at = since_spawn();
    const auto r = testapp::invoke(port, token, "start_chat");
    const double took = since_spawn() - asked_at;
    ++calls;
    if (r.status != 200) ++refused;
    if (took > worst_ms) {
      worst_ms = took;
      worst_at = asked_at;
    }
    if (counted_at < 0 && std::regex_search(program.output(), counted)) counted_at = since_spawn();
    if (queued_at < 0 && std::regex_search(program.output(), queued)) queued_at = since_spawn();
    // A few seconds past both: the other start-up work is over too, and a
    // housekeeping pass has run beside the queued embeddings.
    if (counted_at >= 0 && queued_at >= 0 && since_spawn() > std::max(counted_at, queued_at) + 6'000) break;
    next += 100ms;
    std::this_thread::sleep_until(next);
  }
  program.stop(SIGTERM);
  const std::string output = program.output();
  if (const char* log = std::getenv("QUILLET_BENCH_LOG")) std::ofstream(log) << output;
  const auto ends = mark_ms(output, "setup ends");
  std::smatch mark;
  std::regex_search(output, mark, queued);
  fmt::print("start after outside writes to {} events: setup ends at {} ms; the words counted again by {} ms, the "
             "week queued by {} ms after the spawn ({})\n",
             events, ends ? fmt::format("{:.0f}", *ends) : "?",
             counted_at >= 0 ? fmt::format("{:.0f}", counted_at) : "never (within 300 s)",
             queued_at >= 0 ? fmt::format("{:.0f}", queued_at) : "never (within 300 s)",
             mark.empty() ? "no mark" : mark.str());
  fmt::print("  start_chat every 100 ms: {} calls, {} refused; worst wait {:.0f} ms (asked {:.0f} ms after the "
             "spawn) (target <= 300 ms)\n",
             calls, refused, worst_ms, worst_at);
  const auto hold = lockholds::longest_noted_hold(log_from);
  if (hold.ms > 0)
    fmt::print("  longest database lock hold noted: {} ms at {} (target <= 200 ms)\n", hold.ms, hold.site);
  else
    fmt::print("  no database lock hold of 120 ms or more noted (target <= 200 ms)\n");
  for (const auto& h : lockholds::noted_holds_by_site(log_from)) fmt::print("    {:>5} ms at {}\n", h.ms, h.site);
  {
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    fmt::print("  machine load at the end: {}\n", line);
  }
  return counted_at >= 0 && queued_at >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool outside = argc > 1 && std::string_view(argv[1]) == "outside";
  const bool by_events = argc > 1 && (std::string_view(argv[1]) == "events" || outside);
  if (by_events) {
    --argc;
    ++argv;
  }
  const size_t rows = argc > 1 ? std::stoul(argv[1]) : by_events ? 1'000'000 : 100'000;
  const int starts = argc > 2 ? std::max(by_events ? 3 : 5, std::atoi(argv[2])) : by_events ? 5 : 11;
  testapp::ProgramDesktop rig;
  if (auto trouble = rig.trouble(); !trouble.empty()) {
    fmt::print(stderr, "no rig: {}\n", trouble);
    return 1;
  }
  Servers servers;
  std::string output;
  // The first start makes the database, its schema and an empty index.
  if (!start_once(servers, output)) {
    fmt::print(stderr, "the program's first start never finished:\n{}\n", output);
    return 1;
  }
  if (outside) return after_outside_writes(rig, servers, rows, argc > 2 ? std::stoul(argv[2]) : 78'000);
  if (by_events) return compare_events(rig, servers, rows, starts);
  const fs::path data = accounts::data_dir();
  const fs::path index = vector_store::index_dir(data);
  if (!fs::is_directory(index)) {
    fmt::print(stderr, "the program made no vector index at {}\n", index.string());
    return 1;
  }
  // Each case's index waits beside the data folder and is moved into place
  // for its start, so both starts see the same database.
  const fs::path full_data = rig.home.root() / "bench-full";
  const fs::path empty_index = rig.home.root() / "bench-empty.vdb";
  const fs::path full_index = vector_store::index_dir(full_data);
  fs::rename(index, empty_index);
  if (auto r = benchindex::fill_random(full_data, rows); !r) {
    fmt::print(stderr, "could not write the index: {}\n", r.error());
    return 1;
  }

  std::vector<double> full_ends, empty_ends, full_open, empty_open, full_wall, empty_wall;
  double resident_before = 0, resident_after = 0;
  for (int i = 0; i < starts; ++i) {
    // The order turns each round, so neither case always follows the other.
    for (const bool with_rows : {i % 2 == 0, i % 2 != 0}) {
      const fs::path& aside = with_rows ? full_index : empty_index;
      fs::rename(aside, index);
      pagecache::evict(index);
      if (with_rows) resident_before = std::max(resident_before, pagecache::resident_fraction(index));
      const auto s = start_once(servers, output);
      if (with_rows) resident_after = std::max(resident_after, pagecache::resident_fraction(index));
      // The start must have left the index as it was: a start that rebuilt
      // it or wrote to it measured something else.
      const uint64_t counted = [&] {
        vlog::Capture quiet;
        return vector_store::VectorStore::open(data).count();
      }();
      fs::rename(index, aside);
      if (!s) {
        fmt::print(stderr, "a start never reached its setup's end:\n{}\n", output);
        return 1;
      }
      if (counted != (with_rows ? rows : 0)) {
        fmt::print(stderr, "the index holds {} rows after a start, not {}:\n{}\n", counted, with_rows ? rows : 0,
                   output);
        return 1;
      }
      (with_rows ? full_ends : empty_ends).push_back(s->setup_ends);
      (with_rows ? full_open : empty_open).push_back(s->store_open);
      (with_rows ? full_wall : empty_wall).push_back(s->wall);
    }
  }
  if (const char* log = std::getenv("QUILLET_BENCH_LOG")) std::ofstream(log) << output;

  const double full = median(full_ends), none = median(empty_ends);
  fmt::print("{} starts each; vector index of {} rows x {}: {:.4f} of its pages in memory before a start, "
             "{:.4f} after it\n",
             starts, rows, vector_store::kWidth, resident_before, resident_after);
  fmt::print("start-up with a {}k-row index not in the page cache: {:.0f} ms (setup ends), with an empty one: {:.0f} "
             "ms -> {:.2f} (target <= 1.2)\n",
             rows / 1000, full, none, none > 0 ? full / none : 0.0);
  fmt::print("  opening the vector store: {:.0f} ms with the {}k-row index, {:.0f} ms with the empty one\n",
             median(full_open), rows / 1000, median(empty_open));
  fmt::print("  from the spawn to setup's end read: {:.0f} ms with the {}k-row index, {:.0f} ms with the empty one\n",
             median(full_wall), rows / 1000, median(empty_wall));
  return 0;
}
