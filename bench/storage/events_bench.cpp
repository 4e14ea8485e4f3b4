// The event store at size: 100k captured events and 1M job rows, through
// the storage interface as the program calls it. Prints percentiles of
// insert (with the longest hold of the database lock over 100,000 captures
// in a row, and the holds over its bound by site), search (a word in every event against one in 4 % of them),
// job claim and duplicate checks, and the longest wait for the database lock
// while old events are compressed. "bench_storage_events captures [N]"
// stops after N captures (default 100,000), their merge, and captures
// stored amid the housekeeping's merges.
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
#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/sql.h"
#include "storage/maintenance.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 1'000'000;

const char* kWords[] = {"invoice", "meeting", "draft",    "review",  "launch",   "budget",  "design",  "travel",
                        "report",  "lunch",   "deadline", "contract", "roadmap", "hiring", "release", "customer"};
// Each rare word is in 1 of 25 events (4 %).
const char* kRare[] = {"zephyrine", "quorble", "marzipanic", "glimmerstone"};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double pct(double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    return v[i];
  }
  double max() { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

std::string event_text(int i) {
  std::string t = fmt::format("From the {} thread, {} wrote about the {} for week {}. ", kWords[i % 16],
                              kWords[(i / 16) % 16], kWords[(i * 7) % 16], i % 52);
  if (i % 25 == 0) t += fmt::format("Note on {} item {}. ", kRare[(i / 25) % 4], i);
  while (t.size() < 500) t += fmt::format("{} {} and the {} list, line {}. ", kWords[(t.size() + i) % 16],
                                          kWords[(t.size() * 3) % 16], kWords[(i + 5) % 16], t.size());
  return t;
}

// The lock's longest hold since its last reset, against the bound on it.
std::string longest_hold_text(const storage::Storage& s) {
  const auto hold = s.db().longest_hold_for_tests();
  return fmt::format("longest hold {:.2f} ms at {} ({:.2f}x the 120 ms bound)", static_cast<double>(hold.ns) / 1e6,
                     hold.site, static_cast<double>(hold.ns) / 120e6);
}

// The log beside the database, in bytes (0 when there is none).
uintmax_t log_bytes(const fs::path& db) {
  std::error_code ec;
  const auto n = fs::file_size(db.string() + "-wal", ec);
  return ec ? 0 : n;
}

// The longest hold of each capture by what held the lock (the call site,
// and whether the log was cut back during that capture): the longest of
// each, and how many reached the 120 ms bound.
struct LongHolds {
  struct Kind {
    std::string what;
    int over = 0;
    double max_ms = 0;
  };
  std::vector<Kind> kinds;
  void add(const db_lock::LongestHold& h, bool log_cut) {
    if (h.site.empty()) return;
    const std::string what = h.site + (log_cut ? " (the log cut back in that capture)" : "");
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.what == what; });
    if (it == kinds.end()) it = kinds.insert(kinds.end(), Kind{what});
    it->over += h.ns >= 120'000'000;
    it->max_ms = std::max(it->max_ms, static_cast<double>(h.ns) / 1e6);
  }
  std::string text() const {
    const Kind* longest = nullptr;
    int over = 0;
    for (const auto& k : kinds) {
      over += k.over;
      if (!longest || k.max_ms > longest->max_ms) longest = &k;
    }
    if (!longest) return "no hold";
    std::string out = fmt::format("longest hold {:.2f} ms at {} ({:.2f}x the 120 ms bound); {} hold(s) of 120 ms or more",
                                  longest->max_ms, longest->what, longest->max_ms / 120, over);
    for (const auto& k : kinds)
      out += fmt::format("\n  at {}: longest {:.2f} ms, {} of 120 ms or more", k.what, k.max_ms, k.over);
    return out;
  }
};

// Stores capture i's text as the capture engine does; the tag keeps its
// digest apart from other captures'.
void store_capture(const storage::Storage& s, int i, const std::string& text, std::string_view tag) {
  storage::insert_event(s, kWords[i % 5], std::nullopt, std::string_view(kWords[(i + 3) % 16]), "ax", text,
                        fmt::format("{}{:016x}", tag, i * 2654435761u), static_cast<int64_t>(text.size()), 0, i, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  // "captures [N]": only the N captures in a row and the merges after them.
  const bool captures_only = argc > 1 && std::string_view(argv[1]) == "captures";
  const int n_events = captures_only && argc > 2 ? std::stoi(argv[2]) : 100'000;
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-events-{}", ::getpid());
  fs::create_directories(dir);
  // db_lock writes its timing notes under the state folder.
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));

  // Inserts, one call each as the capture engine makes them.
  Stats insert;
  LongHolds holds;
  int log_cuts = 0;
  auto fill0 = Clock::now();
  for (int i = 0; i < n_events; ++i) {
    std::string text = event_text(i);
    const uintmax_t log_before = log_bytes(dir / "vellory.db");
    s.db().reset_longest_hold();
    auto t0 = Clock::now();
    store_capture(s, i, text, "");
    insert.add(ms_since(t0));
    const bool cut = log_bytes(dir / "vellory.db") < log_before;
    log_cuts += cut;
    holds.add(s.db().longest_hold_for_tests(), cut);
  }
  std::printf("insert_event at %d events: p50 %.3f ms, p95 %.3f ms, p99.9 %.3f ms, max %.3f ms (fill %.1f s); "
              "the log cut back %d time(s); %s\n",
              n_events, insert.pct(50), insert.pct(95), insert.pct(99.9), insert.max(), ms_since(fill0) / 1000,
              log_cuts, holds.text().c_str());
  const auto segments = [&] {
    storage::ReadConn reader(s);
    auto n = storage::sql::query_text(reader.conn(), "SELECT count(DISTINCT segid) FROM events_fts_idx");
    return n && *n ? **n : std::string("?");
  };
  // Writes leave the index's merging to the housekeeping pass: its merge,
  // in slices, once after the fill.
  {
    const std::string unmerged = segments();
    s.db().reset_longest_hold();
    auto t0 = Clock::now();
    if (!s.merge_fts()) return 1;
    std::printf("full-text segments after %d captures in a row: %s; the housekeeping merge: %.0f ms, %s segments "
                "left; %s\n",
                n_events, unmerged.c_str(), ms_since(t0), segments().c_str(), longest_hold_text(s).c_str());
  }
  // Captures stored as the program stores them, where a housekeeping pass
  // (every five minutes) merges the index: here every 500 captures.
  auto captures_amid_merges = [&]() -> bool {
    Stats more;
    s.db().reset_longest_hold();
    for (int i = 0; i < 3000; ++i) {
      if (i % 500 == 499 && !s.merge_fts()) return false;
      std::string text = event_text(n_events + i);
      auto t0 = Clock::now();
      store_capture(s, i, text, "more-");
      more.add(ms_since(t0));
    }
    std::printf("3000 more captures, the index merged every 500: insert_event p50 %.3f ms, p99.9 %.3f ms, max %.3f ms; "
                "%s\n",
                more.pct(50), more.pct(99.9), more.max(), longest_hold_text(s).c_str());
    // The baseline: 500 more, then the engine's one 'optimize' statement
    // under one hold, against the same merge in slices after 500 more.
    auto add_more = [&](int from) {
      for (int i = from; i < from + 500; ++i) store_capture(s, i, event_text(n_events + i), "more-");
    };
    add_more(3000);
    double whole = 0;
    {
      auto guard = db_lock::lock(s.db());
      auto t0 = Clock::now();
      if (!storage::sql::exec(guard.conn(), "INSERT INTO events_fts(events_fts) VALUES('optimize')")) return false;
      whole = ms_since(t0);
    }
    add_more(3500);
    s.db().reset_longest_hold();
    if (!storage::optimize_fts_for(s, storage::kMergeWholeIndexMs)) return false;
    const double sliced = static_cast<double>(s.db().longest_hold_for_tests().ns) / 1e6;
    std::printf("the merge after 500 captures: longest hold %.2f ms in slices, against %.2f ms for one 'optimize' "
                "statement (%.2fx)\n",
                sliced, whole, sliced / whole);
    return true;
  };
  if (captures_only) {
    const bool ok = captures_amid_merges();
    fs::remove_all(dir);
    return ok ? 0 : 1;
  }
  s.checkpoint();

  // Searches: a term in 4 % of events, and terms in every event. The first
  // search of a word reads all its matches and keeps them; the timed ones
  // after it (as a word is asked again) read only what was written since.
  Stats first_rare, first_common;
  for (const char* w : kRare) {
    auto t0 = Clock::now();
    (void)storage::search_events(s, w, 20);
    first_rare.add(ms_since(t0));
  }
  for (int i = 0; i < 16; i += 2) {
    auto t0 = Clock::now();
    (void)storage::search_events(s, kWords[i], 20);
    first_common.add(ms_since(t0));
  }
  {
    auto t0 = Clock::now();
    (void)storage::search_events(s, "the", 20);
    first_common.add(ms_since(t0));
  }
  std::printf("first search of a word (its matches read and kept): term in 4%% of events max %.2f ms, term in every "
              "event p50 %.2f ms, max %.2f ms\n",
              first_rare.max(), first_common.pct(50), first_common.max());
  // One capture before each timed search, as captures go on between two
  // questions.
  Stats rare, common;
  int between = 0;
  auto capture_between = [&] {
    store_capture(s, n_events + 20'000 + between, event_text(n_events + 20'000 + between), "between-");
    ++between;
  };
  for (int i = 0; i < 200; ++i) {
    capture_between();
    auto t0 = Clock::now();
    auto r = storage::search_events(s, kRare[i % 4], 20);
    rare.add(ms_since(t0));
    if (r.empty()) std::fprintf(stderr, "rare search found nothing\n");
  }
  for (int i = 0; i < 40; ++i) {
    capture_between();
    auto t0 = Clock::now();
    auto r = storage::search_events(s, i % 2 ? "the" : kWords[i % 16], 20);
    common.add(ms_since(t0));
  }
  // The floor under a term in every event: the ranking needs each match's
  // hits and length, so reading every match once, with nothing else done,
  // is the least any search that keeps the same results can do.
  Stats floor;
  for (int i = 0; i < 40; ++i) {
    auto t0 = Clock::now();
    storage::ReadConn reader(s);
    auto st = storage::sql::prepare(reader.conn(), "SELECT rowid FROM events_fts WHERE events_fts MATCH ?1");
    if (!st) return 1;
    st->bind(1, fmt::format("\"{}\"*", i % 2 ? "the" : kWords[i % 16]));
    int64_t n = 0;
    while (st->step() == SQLITE_ROW) ++n;
    floor.add(ms_since(t0));
    if (n == 0) std::fprintf(stderr, "a common term matched nothing\n");
  }
  std::printf("search, term in 4%% of events (a capture stored before each): p50 %.2f ms, p95 %.2f ms\n", rare.pct(50),
              rare.pct(95));
  std::printf("search, term in every event: p50 %.2f ms, p95 %.2f ms, max %.2f ms = %.1fx the 4%% term at p95 "
              "(target <= 4x)\n",
              common.pct(50), common.pct(95), common.max(), common.pct(95) / rare.pct(95));
  std::printf("reading a term in every event's matches once, unranked: p50 %.2f ms, p95 %.2f ms = %.1fx the 4%% term "
              "at p95 (the floor for the same results)\n",
              floor.pct(50), floor.pct(95), floor.pct(95) / rare.pct(95));

  // The index merged into one segment, as the job purge asks after it
  // removes finished jobs.
  {
    s.db().reset_longest_hold();
    auto t0 = Clock::now();
    if (!storage::optimize_fts_for(s, storage::kMergeWholeIndexMs)) return 1;
    const double took = ms_since(t0);
    std::printf("merging the full-text index into one segment at %d events: %.0f ms; %s\n", n_events, took,
                longest_hold_text(s).c_str());
  }

  if (!captures_amid_merges()) return 1;

  // Jobs: a million queued in one transaction, then claims and checks.
  std::vector<nlohmann::json> payloads;
  payloads.reserve(kJobs);
  for (int i = 0; i < kJobs; ++i) payloads.push_back(nlohmann::json{{"event_id", i}});
  auto e0 = Clock::now();
  storage::enqueue_jobs(s, "embed_event", payloads);
  double enqueue_ms = ms_since(e0);
  payloads.clear();
  std::printf("enqueue_jobs of %d jobs in one transaction: %.0f ms\n", kJobs, enqueue_ms);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  Stats claim, batch, dup, debounce;
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    auto j = storage::claim_next_job(s, now + 1000);
    claim.add(ms_since(t0));
    if (j) storage::complete_job(s, j->id);
    t0 = Clock::now();
    storage::has_queued_job(s, "embed_event", storage::embed_event_payload(500'000 + i));
    dup.add(ms_since(t0));
    t0 = Clock::now();
    storage::enqueue_job_debounced(s, "world_digest", nlohmann::json{{"n", i % 10}});
    debounce.add(ms_since(t0));
  }
  for (int i = 0; i < 100; ++i) {
    auto t0 = Clock::now();
    storage::claim_more_jobs_of_kind(s, "embed_event", 31, now + 1000);
    batch.add(ms_since(t0));
  }
  std::printf("at %d jobs: claim_next_job p95 %.3f ms, has_queued_job p95 %.3f ms, debounced enqueue p95 %.3f ms, "
              "claim of 31 more p95 %.3f ms\n",
              kJobs, claim.pct(95), dup.pct(95), debounce.pct(95), batch.pct(95));

  // Compression: every event is made old, then batches of 300 run while a
  // second thread keeps taking the lock and notes how long it waited.
  {
    sqlite3* c = s.db().raw_conn();
    sqlite3_exec(c, "UPDATE events SET ts_utc = ts_utc - 30 * 86400000", nullptr, nullptr, nullptr);
  }
  s.db().reset_longest_hold();
  std::atomic<bool> stop{false};
  Stats waits;
  std::thread prober([&] {
    while (!stop) {
      auto t0 = Clock::now();
      { auto g = db_lock::lock(s.db()); }
      waits.add(ms_since(t0));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Stats pass;
  uint64_t compressed = 0, saved = 0;
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    auto [n, b] = storage::compress_old_events(s, 7 * 86'400'000LL, 300);
    pass.add(ms_since(t0));
    compressed += n;
    saved += b;
  }
  stop = true;
  prober.join();
  const auto hold = s.db().longest_hold_for_tests();
  std::printf("compression, 10 passes of 300: %llu events, %llu KB saved, pass p50 %.0f ms; longest wait for "
              "the lock meanwhile %.2f ms (p99.9 %.2f ms); longest hold %.2f ms at %s (%.2fx the 120 ms bound)\n",
              static_cast<unsigned long long>(compressed), static_cast<unsigned long long>(saved / 1024), pass.pct(50),
              waits.max(), waits.pct(99.9), static_cast<double>(hold.ns) / 1e6, hold.site.c_str(),
              static_cast<double>(hold.ns) / 120e6);
  Stats read;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    storage::get_events_by_ids(s, {1 + i * 7});
    read.add(ms_since(t0));
  }
  std::printf("reading one compressed event: p95 %.3f ms\n", read.pct(95));

  // A pass after a restart, with every old event already compressed: its
  // search for candidates starts again at the lowest id.
  {
    sqlite3* c = s.db().raw_conn();
    sqlite3_exec(c, "UPDATE events SET content_z = zeroblob(450), content = '' WHERE content_z IS NULL AND id > 3000",
                 nullptr, nullptr, nullptr);
  }
  s.inner().compress_floor.store(0);
  s.db().reset_longest_hold();
  {
    const auto t0 = Clock::now();
    auto [n, b] = storage::compress_old_events(s, 7 * 86'400'000LL, 300);
    const auto idle = s.db().longest_hold_for_tests();
    std::printf("compression pass with nothing left to compress: %llu events, %.1f ms; longest hold %.2f ms at %s "
                "(%.2fx the 120 ms bound)\n",
                static_cast<unsigned long long>(n), ms_since(t0), static_cast<double>(idle.ns) / 1e6,
                idle.site.c_str(), static_cast<double>(idle.ns) / 120e6);
  }

  // The integrity check: on the main connection under the lock (as it once
  // ran) against the store's own check on its read-only connection.
  {
    auto t0 = Clock::now();
    {
      auto g = db_lock::lock(s.db());
      sqlite3_exec(g.conn(), "PRAGMA quick_check(1)", nullptr, nullptr, nullptr);
    }
    const double under_lock = ms_since(t0);
    s.db().reset_longest_hold();
    t0 = Clock::now();
    s.quick_check();
    const double own = ms_since(t0);
    const auto hold = s.db().longest_hold_for_tests();
    std::printf("integrity check at %d events: %.0f ms on its own connection (%.2fx the %.0f ms under the lock); "
                "longest hold of the lock meanwhile %.2f ms\n",
                n_events, own, own / under_lock, under_lock, static_cast<double>(hold.ns) / 1e6);
  }
  fs::remove_all(dir);
  return 0;
}
