#include "app/housekeeping.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/guard.h"
#include "core/log.h"
#include "storage/storage.h"

namespace shell {

namespace housekeeping {

namespace {
std::mutex g_follow_mutex;
int64_t g_follow_refreshed_ms = 0;
}  // namespace

bool usage_allowed(const char* v) { return v == nullptr || std::string_view(v) == "true"; }
bool week_send_due(int64_t last, int64_t now) { return last < 1 || now - last >= 86'400'000; }
bool day_send_due(int64_t last, int64_t now) { return last < 1 || now - last >= 3'600'000; }

int64_t compression_age_limit_ms(std::string_view band) {
  if (band == "near") return 172'800'000;
  if (band == "over") return 86'400'000;
  return 604'800'000;
}

bool take_follow_refresh(int64_t now) {
  std::lock_guard lock(g_follow_mutex);
  if (now - g_follow_refreshed_ms < 900'000) return false;
  g_follow_refreshed_ms = now;
  return true;
}

void reset_follow_refresh_for_tests() {
  std::lock_guard lock(g_follow_mutex);
  g_follow_refreshed_ms = 0;
}

bool meeting_in_window(int64_t deadline, int64_t now) { return deadline > now && deadline - now <= 86'400'000; }

}  // namespace housekeeping

namespace {

// One duty: its failure is logged and the pass goes on.
template <class F>
void duty(const char* name, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    vlog::info("housekeeping", "{} failed: {}", name, e.what());
  }
}

}  // namespace

void housekeeping_pass(App& app, const vclock::Clock& clock) {
  const int64_t now = clock.now_ms();
  auto storage = app.state<storage::Storage>();
  auto guard = app.state<guard::PrivacyGuard>();
  if (!storage || !guard) {
    vlog::info("housekeeping", "skipped: {}", !storage ? storage.error() : guard.error());
    return;
  }
  const auto& db = **storage;
  // 2-3: TODO(storage, core): mark_usage("observing_{state}") and the
  // reasoning-trouble marks.
  duty("observing mark", [&] { (void)guard::state_name((*guard)->state()); });
  // 4: TODO(loops): tasks::remind_due_tasks.
  // 5-6: usage sends, gated here; the sends arrive with the model gateway.
  duty("usage counts", [&] {
    auto ping = db.get_string_setting("usage_ping");
    if (!housekeeping::usage_allowed(ping ? ping->c_str() : nullptr)) return;
    if (housekeeping::week_send_due(db.get_int_setting("usage_ping_last_sent_daily", 0), now)) {
      // TODO(models): usage_ping::week_start / payload / send_week when a
      // session token exists.
    }
    if (housekeeping::day_send_due(db.get_int_setting("usage_daily_last_sent", 0), now)) {
      // TODO(models): usage_ping::day_row (yesterday, today) / send_days.
    }
  });
  // 7: the feature refresh is waited for, at most 30 s, so a stuck network
  // call cannot stall every later duty.
  duty("feature refresh", [&] {
    // The refresh owns its promise: a pass that stops waiting leaves it be.
    auto p = std::make_shared<std::promise<void>>();
    auto done = p->get_future();
    std::thread([p] {
      // TODO(core): features::refresh().
      p->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      vlog::raw("[housekeeping] feature refresh timed out after 30 s");
  });
  // 8-17: TODO(account, loops, relay, jobs, meetings, agents, core, memory,
  // review, voice, writing): sign-up source, merges, line tick, parked jobs,
  // meeting loops, situation tick, remembered dates, progress, dev tasks,
  // sensitive sweep, LinkedIn sweep, git pass and backfill, meeting
  // resolutions, people kinds, watches, vocabulary, your voice, the morning
  // brief and meeting briefs.
  // 18
  duty("agent follows", [&] {
    if (housekeeping::take_follow_refresh(now)) {
      // TODO(agents): agent_watch::fetch_follows in the background.
    }
  });
  // 19-20: TODO(agents, review, memory, loops, meetings, relay, jobs): agent
  // meeting events and the periodic learning duties.
  // 21
  duty("job purge", [&] {
    // TODO(storage): purge_done_jobs(500); optimize_fts only when > 0.
  });
  // 22
  duty("old-event compression", [&] {
    // TODO(storage): pressure_band and compress_old_events(limit, 300).
    (void)housekeeping::compression_age_limit_ms("fine");
  });
  // 23: TODO(storage, memory): summaries::daily_sessions, semantic::index_pass.
}

void housekeeping_loop(App& app) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    try {
      housekeeping_pass(app, vclock::get());
    } catch (const std::exception& e) {
      vlog::info("housekeeping", "pass failed: {}", e.what());
    }
  }
}

}  // namespace shell
