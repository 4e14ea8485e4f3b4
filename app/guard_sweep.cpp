#include "app/guard_sweep.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "app/setup_threads.h"
#include "commands/forget.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "core/guard.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace guard {

namespace {
constexpr const char* kMark = kNeverReadSweepMark;
// The id of the last event the walk has handled; the next walk starts after it.
constexpr const char* kCursor = "never_read_sweep_cursor";
// Under a second with the slice that may start just before it.
constexpr int64_t kHousekeepingRunMs = 900;
constexpr int64_t kPauseMs = 20;

bool flagged(const storage::Event& e) { return never_read_capture(e.app_name, e.window_title, e.content); }

// Deletes the flagged captures of one slice, or empties those a loop or mail
// item still names. True when every one was handled.
bool remove_flagged(const storage::Storage& db, const vector_store::VectorStore* vectors,
                    const std::vector<int64_t>& ids, uint64_t& removed) {
  if (ids.empty()) return true;
  std::vector<int64_t> named = storage::events_still_named(db, ids);
  std::vector<int64_t> rest;
  std::sort(named.begin(), named.end());
  for (int64_t id : ids)
    if (!std::binary_search(named.begin(), named.end(), id)) rest.push_back(id);
  const uint64_t deleted = storage::delete_events_by_ids(db, rest);
  uint64_t blanked = 0;
  try {
    blanked = storage::blank_events(db, named);
  } catch (const std::exception& e) {
    vlog::info("guard", "never-read sweep could not empty named captures: {}", e.what());
  }
  removed += deleted + blanked;
  if (vectors) vectors->delete_ids(ids);
  return deleted == rest.size() && blanked == named.size();
}

std::mutex sweeping;  // one sweep at a time: the start-up one or housekeeping's

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool open = false;
};
Gate& gate() {
  static Gate g;
  return g;
}
void open_gate() {
  {
    std::lock_guard lk(gate().m);
    gate().open = true;
  }
  gate().cv.notify_all();
}

}  // namespace

SweepResult sweep_sensitive_events_in(const storage::Storage& db, const vector_store::VectorStore* vectors,
                                      const ForgetEpisode& forget, const SweepPace& pace) {
  SweepResult r;
  if (db.get_bool_setting(kMark, false)) return r;
  r.ran = true;
  const vclock::Clock& clock = pace.clock ? *pace.clock : vclock::get();
  const int64_t slice_ns = std::max<int64_t>(pace.slice_ms, 1) * 1'000'000;
  const int64_t run_end = pace.run_ms > 0 ? clock.mono_ns() + pace.run_ms * 1'000'000 : 0;

  int64_t cursor = db.get_int_setting(kCursor, 0);
  if (cursor > 0) vlog::info("guard", "never-read sweep resumes after event #{}", cursor);
  bool complete = true;
  // Once a slice left something in place, its start stays the stored place,
  // so the next pass walks it again.
  bool keep_place = true;
  for (;;) {
    const int64_t slice_end = clock.mono_ns() + slice_ns;
    auto walk = storage::select_events(db, cursor, flagged, [&] { return clock.mono_ns() < slice_end; });
    if (!remove_flagged(db, vectors, walk.flagged, r.captures)) complete = keep_place = false;
    cursor = walk.last_id;
    if (keep_place) db.set_int_setting(kCursor, cursor);
    if (walk.done) break;
    // A capture or a read waiting for the lock goes before the next slice.
    db_lock::make_way(db.db());
    if ((run_end > 0 && clock.mono_ns() >= run_end) || !pace.between()) {
      r.stopped = true;
      vlog::info("guard", "never-read sweep paused after event #{}; the next pass goes on from there", cursor);
      return r;
    }
  }

  for (const auto& [id, text] : storage::episode_texts(db)) {
    if (!sensitive_episode_text(text)) continue;
    if (forget(id)) {
      ++r.episodes;
    } else {
      complete = false;
    }
  }

  r.complete = complete;
  if (complete) db.set_bool_setting(kMark, true);
  vlog::info("guard", "never-read sweep (banking, crypto, documents): {} capture(s) and {} episode(s) removed",
             r.captures, r.episodes);
  if (!complete) vlog::info("guard", "never-read sweep left some items in place; it runs again on the next pass");
  return r;
}

namespace {
void sweep_app(shell::App& app, SweepPace pace) {
  std::unique_lock busy(sweeping, std::try_to_lock);
  if (!busy) return;
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return;
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  sweep_sensitive_events_in(
      *db, vectors.get(),
      [&](std::string_view id) -> Result<void> {
        if (auto r = commands::forget_item(app, *db, "episode", id); !r) return Unexpected(r.error());
        return {};
      },
      pace);
}
}  // namespace

void sweep_sensitive_events(shell::App& app) {
  SweepPace pace;
  pace.run_ms = kHousekeepingRunMs;
  sweep_app(app, std::move(pace));
}

void hold_jobs_for_sweep() {
  std::lock_guard lk(gate().m);
  gate().started = true;
}

void start_background_sweep(shell::App& app) {
  try {
    shell::spawn_thread("nr-sweep", "failed to spawn the never-read sweep thread", [&app] {
      struct Opens {
        ~Opens() { open_gate(); }
      } opens;
      try {
        SweepPace pace;
        pace.between = [] {
          std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
          return true;
        };
        sweep_app(app, std::move(pace));
      } catch (const std::exception& e) {
        vlog::info("guard", "never-read sweep failed: {}", e.what());
      }
    });
  } catch (...) {
    open_gate();
    throw;
  }
}

void wait_for_first_sweep() {
  std::unique_lock lk(gate().m);
  gate().cv.wait(lk, [] { return !gate().started || gate().open; });
}

}  // namespace guard
