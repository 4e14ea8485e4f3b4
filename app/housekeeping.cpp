#include "app/housekeeping.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agents/agent_watch.h"
#include "agents/git_watch.h"
#include "agents/placeholders_startup.h"
#include "commands/config.h"
#include "app/guard_sweep.h"
#include "commands/dev_export.h"
#include "commands/signup_source.h"
#include "app/setup_services.h"
#include "core/guard.h"
#include "core/log.h"
#include "jobs/dispatch.h"
#include "jobs/worker.h"
#include "loops/initiative.h"
#include "loops/checkin.h"
#include "loops/tasks.h"
#include "storage/people/people.h"
#include "loops/progress.h"
#include "loops/remembered_dates.h"
#include "loops/resolution.h"
#include "loops/same_person.h"
#include "loops/call_commitments.h"
#include "meetings/briefing.h"
#include "commands/morning_briefing.h"
#include "meetings/meeting_brief.h"
#include "memory/people_kinds.h"
#include "memory/person_card/person_card.h"
#include "memory/persona_facts.h"
#include "memory/profile.h"
#include "memory/portrait/portrait.h"
#include "memory/procedural/procedural.h"
#include "memory/situation/situation.h"
#include "memory/semantic.h"
#include "memory/summaries.h"
#include "memory/world_passes.h"
#include "models/features.h"
#include "models/usage.h"
#include "models/usage_ping.h"
#include "relay/mail.h"
#include "relay/line.h"
#include "review/dream.h"
#include "review/watches.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/maintenance.h"
#include "storage/meetings/meetings.h"
#include "storage/social/social.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"
#include "voice/vocab_daily.h"
#include "writing/your_voice_learn.h"
#include "platform/permissions.h"

namespace shell {

namespace housekeeping {

namespace {
std::mutex g_follow_mutex;
int64_t g_follow_refreshed_ms = 0;
constexpr int64_t kDayMs = 86'400'000;

std::tm local_tm(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

int64_t compression_age_limit_ms(std::string_view band) {
  if (band == "near") return 2 * kDayMs;
  if (band == "over") return kDayMs;
  return 7 * kDayMs;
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

bool meeting_in_window(int64_t deadline, int64_t now) { return deadline > now && deadline - now <= kDayMs; }

std::string meeting_when(int64_t deadline, int64_t now) {
  std::tm at = local_tm(deadline);
  std::tm today = local_tm(now);
  bool same_day = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
  return fmt::format("{} at {:02}:{:02}", same_day ? "today" : "tomorrow", at.tm_hour, at.tm_min);
}

}  // namespace housekeeping

namespace {

constexpr auto kNetworkWait = std::chrono::seconds(30);

struct Duty {
  const char* name;
  std::function<void()> run;
};

// The feature refresh is waited for, at most 30 s, so a stuck network call
// cannot stall every later duty. The refresh owns what it uses: a pass that
// stops waiting leaves it be.
void refresh_features(App& app, std::shared_ptr<storage::Storage> db) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([db, hooks = feature_hooks(app), done] {
    try {
      (void)features::refresh(*db, hooks);
    } catch (const std::exception& e) {
      vlog::info("housekeeping", "feature refresh failed: {}", e.what());
    }
    done->set_value();
  }).detach();
  if (finished.wait_for(kNetworkWait) != std::future_status::ready)
    vlog::raw("[housekeeping] feature refresh timed out after 30 s");
}

usage_ping::Host usage_host(const storage::Storage& db, std::shared_ptr<guard::PrivacyGuard> guard) {
  usage_ping::Host host;
  host.store = &db;
  host.app_version = AppConfig{}.version;
  host.observing_now = [guard] { return std::string(guard::state_name(guard->state())); };
  host.accessibility = [] { return permissions::check_accessibility(); };
  return host;
}

// Loops already with work behind them are not looked back for; a git
// advance without evidence does not count as work.
void git_backfill(App& app, const storage::Storage& db) {
  if (db.get_string_setting("git_watch") != "on") return;
  if (db.get_string_setting("git_advances_backfilled_v4") == "done") return;
  int64_t dropped = storage::forget_commit_advances(db);
  if (dropped > 0) vlog::info("git", "dropped {} progress row(s) from the first look at parts done", dropped);
  auto progress = storage::list_task_progress(db, storage::ProgressFilter::OpenOrSnoozed);
  std::set<std::string> worked;
  for (const auto& p : progress) {
    if (p.state == "done") continue;
    if (p.tool == "git" && p.state == "in_progress" && !p.signal_evidence) continue;
    worked.insert(p.task_id);
  }
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& t : storage::list_tasks(db)) {
    if ((t.status != "open" && t.status != "snoozed") || t.kind != "task") continue;
    if (worked.count(t.id)) {
      std::string tool = "?", state = "?";
      for (const auto& p : progress) {
        if (p.task_id != t.id) continue;
        tool = p.tool;
        state = p.state;
        break;
      }
      vlog::info("git", "not looked at, work already behind it: {} ({} · {})", vlog::content(t.description), tool,
                 state);
      continue;
    }
    candidates.emplace_back(t.id, t.description);
  }
  int64_t found = 0;
  for (const auto& [id, description] : candidates)
    if (git_watch::look_back(db, id, description)) ++found;
  db.set_string_setting("git_advances_backfilled_v4", "done");
  vlog::info("git", "looked back once for parts done on {} open task(s): {} found", candidates.size(), found);
  if (found > 0) (void)app.emit("tasks-changed");
}

// Each agent that follows a person hears once of a meeting with that person
// in the next 24 hours. The setting is written before the send, so a failed
// send is not repeated.
void agent_meeting_events(const storage::Storage& db, int64_t now) {
  if (agent_watch::follows().empty()) return;
  for (const auto& [task, code] : storage::upcoming_meeting_tasks(db)) {
    if (!task.deadline_ts || !housekeeping::meeting_in_window(*task.deadline_ts, now)) continue;
    std::vector<std::string> names;
    if (auto prep = storage::meeting_prep_for_task(db, task.id)) names = prep->participants;
    if (task.contact) names.push_back(*task.contact);
    for (const auto& name : names) {
      std::vector<std::pair<std::string, std::string>> matches;  // (agent id, followed person)
      for (const auto& [agent_id, follows] : agent_watch::follows()) {
        if (!follows.settings.meeting) continue;
        for (const auto& person : follows.people) {
          if (!resolution::same_person(person.name, name)) continue;
          matches.emplace_back(agent_id, person.name);
          break;
        }
      }
      for (const auto& [agent_id, person] : matches) {
        std::string key = fmt::format("agent_meeting_event:{}:{}", agent_id, task.id);
        if (auto v = db.get_string_setting(key); v && !v->empty()) continue;
        db.set_string_setting(key, "1");
        nlohmann::ordered_json event;
        event["kind"] = "meeting";
        event["person"] = person;
        event["app"] = task.source_app_name.empty() ? std::string("Calendar") : task.source_app_name;
        event["when"] = housekeeping::meeting_when(*task.deadline_ts, now);
        event["title"] = task.description;
        agent_watch::send_event_later(agent_id, event);
      }
    }
  }
}

void compress_by_pressure(const storage::Storage& db) {
  std::string band = db.pressure_band();
  int64_t limit = housekeeping::compression_age_limit_ms(band);
  if (band != "fine")
    vlog::info("storage", "budget {}: compressing anything older than {} day(s)", band, limit / 86'400'000);
  auto [count, saved] = storage::compress_old_events(db, limit, 300);
  if (count > 0) vlog::info("storage", "compressed {} event(s), saved {:.1f} MB", count, saved / 1'000'000.0);
}

// A purge leaves the word index to be merged into one segment. The merge
// of a large index takes seconds, so it goes on from pass to pass within
// what is left of the duty's second, the mark kept until it is done.
constexpr const char* kIndexMergeDue = "fts_optimize_due";
// Under a second with the slice that may start just before the end.
constexpr int64_t kDutyRunMs = 900;

void purge_jobs(const storage::Storage& db, const vclock::Clock& clock) {
  const int64_t started = clock.mono_ns();
  auto left_ms = [&] { return kDutyRunMs - (clock.mono_ns() - started) / 1'000'000; };
  if (uint64_t purged = storage::purge_done_jobs(db, 500); purged > 0) {
    vlog::info("jobs", "purged {} completed job(s)", purged);
    storage::let_log_copier_finish(db, left_ms());
    db.set_bool_setting(kIndexMergeDue, true);
  }
  if (!db.get_bool_setting(kIndexMergeDue, false)) return;
  if (left_ms() <= 0) return;
  auto done = storage::optimize_fts_for(db, left_ms());
  if (!done) {
    vlog::info("jobs", "merging the word index failed: {}", done.error());
  } else if (*done) {
    db.set_bool_setting(kIndexMergeDue, false);
  }
}

}  // namespace

void housekeeping_pass(App& app, const vclock::Clock& clock, const DutyProbe& probe) {
  const int64_t now = clock.now_ms();
  auto storage_r = app.state<storage::Storage>();
  auto guard_r = app.state<guard::PrivacyGuard>();
  if (!storage_r || !guard_r) {
    vlog::info("housekeeping", "skipped: {}", !storage_r ? storage_r.error() : guard_r.error());
    return;
  }
  auto storage = *storage_r;
  auto guard = *guard_r;
  const auto& db = *storage;
  auto changed = [&app] { (void)app.emit("tasks-changed"); };

  const std::vector<Duty> duties = {
      {"observing mark",
       [&] { storage::mark_usage(db, fmt::format("observing_{}", guard::state_name(guard->state()))); }},
      {"reasoning trouble",
       [&] {
         for (uint64_t n = usage::take_trouble_episodes(); n > 0; --n) storage::mark_usage(db, "reasoning_trouble");
       }},
      {"task reminders", [&] { tasks::remind_due_tasks(app); }},
      {"usage counts", [&] { usage_ping::tick(usage_host(db, guard)); }},
      {"feature refresh", [&] { refresh_features(app, storage); }},
      {"sign-up source", [&] { onboarding::send_signup_source(app); }},
      {"queued merges",
       [&] {
         int64_t merged = resolution::apply_background_joins(db);
         if (merged > 0) vlog::info("resolution", "merged {} contact(s) found to be the same person", merged);
       }},
      {"line tick", [&] { line::tick(app); }},
      {"parked jobs", [&] { jobs::revive_parked_jobs(app); }},
      {"meeting loops", [&] { meeting_loops::scan(app); }},
      {"situation tick", [&] { situation::tick(db); }},
      {"remembered dates", [&] { remembered_dates::tick(app); }},
      {"progress from capture", [&] { tasks::track_progress_from_capture(app); }},
      {"progress lookback", [&] { tasks::progress_lookback(app); }},
      {"software loops",
       [&] {
         for (const auto& [id, description] : dev_export::judge_dev_tasks(db))
           if (git_watch::look_back(db, id, description)) changed();
       }},
      {"sensitive sweep", [&] { guard::sweep_sensitive_events(app); }},
      {"LinkedIn sweep",
       [&] {
         int64_t removed = storage::linkedin_header_sweep_once(db);
         if (removed > 0) vlog::info("social", "removed {} LinkedIn posts stored with their header in the text", removed);
       }},
      {"git pass",
       [&] {
         if (git_watch::pass(db, false, 0) != 0) changed();
       }},
      {"git backfill", [&] { git_backfill(app, db); }},
      {"meeting resolutions",
       [&] {
         if (!storage::resolve_tasks_from_meetings(db).empty()) changed();
       }},
      {"people kinds", [&] { people::classify_kinds(app); }},
      {"watches", [&] { watches::tick(app, db, now); }},
      {"vocabulary", [&] { (void)vocab::daily(db); }},
      {"your voice", [&] { your_voice::learn_from_sent(db); }},
      {"morning briefing", [&] { commands::run_morning_briefing(app); }},
      {"meeting briefs", [&] { meeting_brief::tick(app); }},
      {"agent follows",
       [&] {
         if (housekeeping::take_follow_refresh(now)) agent_watch::fetch_follows(app);
       }},
      {"agent meeting events", [&] { agent_meeting_events(db, now); }},
      {"overnight review", [&] { dream::tick(app); }},
      {"person cards", [&] { person_card::refresh_due(app); }},
      {"nudges", [&] { initiative::nudges(app); }},
      {"briefing outcomes", [&] { briefing::settle_outcomes(db, now); }},
      {"mail retention", [&] { mail::retention_sweep(app); }},
      {"mail rules", [&] { mail::reclassify_for_rules(db); }},
      {"persona facts", [&] { persona::canonicalise_facts(app); }},
      {"world statuses", [&] { world::classify_statuses(app); }},
      {"world graph", [&] { world::graph_upkeep(app); }},
      {"episodes", [&] { jobs::queue_build_episodes(app); }},
      {"world reconcile", [&] { jobs::queue_reconcile_world(app); }},
      {"profile", [&] { profile::queue_refresh(app); }},
      {"procedures", [&] { procedural::learn_if_due(app); }},
      {"portrait", [&] { portrait::refresh_if_due(app); }},
      {"relationships from meetings", [&] { world::relationships_from_meetings(app); }},
      {"relationships from summaries", [&] { world::relationships_from_summaries(app); }},
      {"job purge", [&] { purge_jobs(db, clock); }},
      {"old-event compression", [&] { compress_by_pressure(db); }},
      // Writes leave the full-text index's merging to this pass.
      {"index merge", [&] { (void)db.merge_fts(); }},
      {"daily sessions", [&] { summaries::daily_sessions(app); }},
      {"semantic index", [&] { semantic::index_pass(app); }},
      // Capture checkpoints only while it runs; jobs and settings write
      // whether or not it does.
      {"checkpoint", [&] { db.checkpoint(); }},
  };

  for (const auto& d : duties) {
    try {
      if (probe) probe(d.name);
      d.run();
    } catch (const std::exception& e) {
      vlog::info("housekeeping", "{} failed: {}", d.name, e.what());
    }
  }
}

namespace {

// Five minutes between passes; QUILLET_HOUSEKEEPING_EVERY_MS (1 s to 5 min)
// lets a test of the whole program reach its first pass in seconds.
std::chrono::milliseconds pass_interval() {
  constexpr std::chrono::milliseconds kEvery = std::chrono::minutes(5);
  const char* v = std::getenv("QUILLET_HOUSEKEEPING_EVERY_MS");
  if (!v || !*v) return kEvery;
  char* end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(v, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 1000 || ms > kEvery.count()) return kEvery;
  return std::chrono::milliseconds(ms);
}

}  // namespace

void housekeeping_loop(App& app) {
  const auto every = pass_interval();
  for (;;) {
    std::this_thread::sleep_for(every);
    try {
      housekeeping_pass(app, vclock::get());
    } catch (const std::exception& e) {
      vlog::info("housekeeping", "pass failed: {}", e.what());
    }
  }
}

}  // namespace shell
