// The overnight pass and its scheduler: when a pass is due, the pass on its
// own thread, and the re-check of loops the user was working on.
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/x11.h"
#include "review/dream.h"
#include "review/dream_inner.h"
#include "storage/storage.h"
#include "writing/edits_clips.h"

namespace dream {

namespace {

constexpr int64_t kHandledKeepMs = 1'209'600'000;
constexpr size_t kMaxJudged = 30;

std::atomic<bool> g_rechecking{false};
std::mutex g_recheck_thread_mu;
std::thread g_recheck_thread;

std::mutex g_pass_thread_mu;
std::thread g_pass_thread;

std::mutex g_idle_mu;
IdleSource g_idle;

std::optional<double> idle_seconds() {
  IdleSource source;
  {
    std::lock_guard lock(g_idle_mu);
    source = g_idle;
  }
  if (source) return source();
  // Without a display the idle time is unknown, so "idle" is never due.
  static std::mutex open_mu;
  static std::unique_ptr<x11::Workspace> workspace;
  static bool tried = false;
  std::lock_guard lock(open_mu);
  if (!tried) {
    tried = true;
    if (auto w = x11::Workspace::open()) workspace = std::move(*w);
  }
  if (!workspace) return std::nullopt;
  auto ms = workspace->idle_ms();
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms) / 1000.0;
}

int local_hour(int64_t now_ms) {
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return -1;
  return tm.tm_hour;
}

std::string quoted_cut(std::string_view s, size_t n) { return "\"" + text::first_chars(s, n) + "\""; }

void progress_change(shell::App& app, const std::function<void(Progress&)>& change) {
  detail::change_progress([&](std::optional<Progress>& p) {
    if (!p) p = Progress{};
    change(*p);
  });
  (void)app.emit("dream-changed");
}

void add_left(const storage::Storage& db, Report& r, Left entry) {
  std::lock_guard lock(report_lock());
  Report stored = report(db);
  if (stored.started_at == r.started_at) r = stored;
  r.left.push_back(std::move(entry));
  save_report(db, r);
}

bool is_waiting(const std::string& v) {
  return v == "depends" || v == "needs_say" || v == "chat" || v == "agent" || v == "doing";
}

std::string find_text(const std::vector<storage::Task>& loops, const std::optional<std::string>& id) {
  if (!id) return {};
  for (const auto& t : loops)
    if (t.id == *id) return t.description;
  return {};
}

}  // namespace

void set_idle_source(IdleSource source) {
  std::lock_guard lock(g_idle_mu);
  g_idle = std::move(source);
}

std::vector<storage::Task> open_loops(const storage::Storage& db, const std::map<std::string, int64_t>& handled_map,
                                      int64_t now) {
  std::vector<storage::Task> keep;
  for (auto& t : storage::list_tasks(db)) {
    if (t.status != "open" || t.kind == "reply" || t.kind == "followup") continue;
    if (t.snoozed_until && *t.snoozed_until > now) continue;
    keep.push_back(std::move(t));
  }
  std::stable_sort(keep.begin(), keep.end(), [](const storage::Task& a, const storage::Task& b) {
    return a.deadline_ts.value_or(INT64_MAX) < b.deadline_ts.value_or(INT64_MAX);
  });
  if (keep.size() > kMaxJudged) keep.resize(kMaxJudged);
  std::erase_if(keep, [&](const storage::Task& t) { return handled_map.contains(t.id); });
  return keep;
}

void note_clips_seen(const storage::Storage& db, int64_t now) {
  auto clips = edits::clip_files_in();
  if (!clips.empty()) set_marker(db, "dream_clips_seen", clips.front().second);
  set_marker(db, "dream_video_loop_seen_v2", now);
}

Result<int64_t> run_pass(shell::App& app, bool video_only) {
  auto db = app.state_or_fatal<storage::Storage>();
  const DreamSettings settings = load_settings(*db);
  int64_t now = vclock::get().now_ms();
  if (!video_only) set_marker(*db, "dream_last_pass", now);
  std::map<std::string, int64_t> done = handled(*db);
  std::erase_if(done, [&](const auto& e) { return e.second <= now - kHandledKeepMs; });
  const auto loops = open_loops(*db, done, now);
  const size_t n = loops.size();
  progress_change(app, [&](Progress& p) { p.loops = static_cast<int64_t>(n); });

  Report r;
  r.started_at = now;
  r.looked = n;
  r.folders = folder_marks(*db);
  if (n == 0) {
    r.ended_at = vclock::get().now_ms();
    add_log(*db, r, "No new open loops to look at.");
    return 0;
  }
  add_log(*db, r, fmt::format("Read {} open loop{}, with your recent chats and your agents' work.", n,
                              n == 1 ? "" : "s"));
  if (video_only)
    add_log(*db, r, "This is an early look for video work only. Everything else waits for my usual pass.");
  std::vector<agents::Agent> list = detail::fetch(app).value_or(std::vector<agents::Agent>{});
  progress_change(app, [](Progress& p) { p.stage = "deciding"; });

  const std::string input = record(*db, loops, list, settings.kinds, vclock::get().now_ms());
  const std::string reply = TRY(detail::ask_judge(input));
  const auto verdicts = parse_verdicts(reply);
  vlog::info("dream", "judged {} loop(s); {}", verdicts.size(), clips_line(*db));

  size_t doable = 0, waiting = 0;
  for (const auto& v : verdicts) {
    if (may_do(v, settings.kinds, video_only)) ++doable;
    else if (is_waiting(v.verdict)) ++waiting;
  }
  const size_t picked = std::min<size_t>(doable, settings.max);
  if (picked > 0) add_log(*db, r, fmt::format("Picked {} I can finish by myself; left {} alone.", picked, waiting));
  else
    add_log(*db, r,
            fmt::format("Found none I could finish by myself; {} already being done or waiting on you.", waiting));
  progress_change(app, [&](Progress& p) {
    p.stage = "handing";
    p.total = static_cast<int64_t>(picked);
  });

  int64_t handed = 0;
  for (const auto& v : verdicts) {
    auto loop_it = std::find_if(loops.begin(), loops.end(), [&](const storage::Task& t) { return t.id == v.id; });
    if (loop_it == loops.end()) continue;
    const storage::Task& loop = *loop_it;
    vlog::info("dream", "{} -> {}{}: {}", vlog::content(quoted_cut(loop.description, 60)), v.verdict,
               v.kind ? " (" + *v.kind + ")" : "", vlog::content(v.why ? text::first_chars(*v.why, 160) : ""));
    if (video_only && !may_do(v, settings.kinds, true) && may_do(v, settings.kinds, false)) {
      add_left(*db, r, {loop.id, loop.description, "ready", "This waits for my usual pass.", std::nullopt});
      continue;
    }
    if (is_waiting(v.verdict)) {
      std::string why = v.why.value_or("");
      if (v.verdict == "depends" && why.empty()) why = "It depends on \"" + find_text(loops, v.depends_on) + "\".";
      add_log(*db, r,
              fmt::format("Left \u201c{}\u201d alone: {}", loop.description, why.empty() ? "it needs your say." : why));
      add_left(*db, r,
               {loop.id, loop.description, v.verdict, why,
                v.verdict == "chat" ? v.chat_id : std::nullopt});
      continue;
    }
    if (v.verdict != "do") continue;
    const bool may = may_do(v, settings.kinds, video_only);
    if (v.kind == std::optional<std::string>("code")) {
      if (auto missing = coding_readiness(*db)) {
        add_log(*db, r, fmt::format("Left \u201c{}\u201d alone: {}", loop.description, *missing));
        add_left(*db, r,
                 {loop.id, loop.description, "needs_setup",
                  *missing + " Set it up and I'll do this in my next pass. It takes a minute, and nothing runs "
                             "until you say.",
                  std::nullopt});
        continue;
      }
      if (may && handed < static_cast<int64_t>(settings.max)) {
        auto pre = precheck_code(*db, loop, v);
        if (!pre) {
          vlog::info("dream", "could not read the folder for {}: {}", vlog::content(quoted_cut(loop.description, 60)),
                     pre.error());
          add_log(*db, r,
                  fmt::format("Left \u201c{}\u201d for my next pass: I couldn\u2019t look at your folder for work "
                              "already there.",
                              loop.description));
          add_left(*db, r,
                   {loop.id, loop.description, "ready",
                    "I couldn\u2019t look at your folder for work already there, so this waits for my next pass.",
                    std::nullopt});
          continue;
        }
        if (pre->leave) {
          vlog::info("dream", "{} not started: {}", vlog::content(quoted_cut(loop.description, 60)),
                     vlog::content(*pre->leave));
          add_log(*db, r, fmt::format("Left \u201c{}\u201d alone: {}", loop.description, *pre->leave));
          add_left(*db, r, {loop.id, loop.description, "doing", *pre->leave, std::nullopt});
          continue;
        }
      }
    }
    if (!may || handed >= static_cast<int64_t>(settings.max)) continue;
    progress_change(app, [&](Progress& p) { p.current = loop.description; });
    Made entry{loop.id, loop.description, v.kind.value_or(""), "", std::nullopt, std::nullopt,
               v.what.value_or(loop.description), vclock::get().now_ms()};
    auto got = hand_to_agent(app, loop, v, list);
    if (!got) {
      vlog::info("dream", "could not hand {} to an agent: {}", vlog::content(quoted_cut(loop.description, 60)),
                 got.error());
      add_log(*db, r, fmt::format("Couldn\u2019t give \u201c{}\u201d to an agent this time.", loop.description));
      continue;
    }
    add_log(*db, r,
            got->made ? fmt::format("Made a new agent, {}, and gave it \u201c{}\u201d.", got->agent_name,
                                    loop.description)
                      : fmt::format("Gave \u201c{}\u201d to {}.", loop.description, got->agent_name));
    // An agent made in this pass serves the pass's later loops of its kind
    // (busy until the next pass) instead of being made a second time.
    if (got->made) {
      agents::Agent made_now;
      made_now.id = got->agent_id;
      made_now.name = got->agent_name;
      made_now.state = "idle";
      list.push_back(std::move(made_now));
    }
    entry.state = "started";
    entry.agent_id = got->agent_id;
    entry.agent_name = got->agent_name;
    const int64_t at = vclock::get().now_ms();
    done[loop.id] = at;
    mark_handled(*db, {{loop.id, at}}, now - kHandledKeepMs);
    ++handed;
    if (entry.kind == "video") {
      storage::NewReadyItem item;
      item.kind = "video";
      item.ref_key = "video:" + loop.id;
      item.title = "A cut for \u201c" + loop.description + "\u201d";
      item.why = entry.what;
      item.source = "edits";
      item.chat_id = got->agent_id;
      storage::insert_ready(*db, item, at);
    }
    {
      std::lock_guard lock(report_lock());
      Report stored = report(*db);
      if (stored.started_at == r.started_at) r = stored;
      r.made.push_back(entry);
      save_report(*db, r);
    }
    progress_change(app, [](Progress& p) { ++p.done; });
  }
  r.ended_at = vclock::get().now_ms();
  mark_handled(*db, done, now - kHandledKeepMs);
  add_log(*db, r, "Done. Nothing was sent, pushed or paid.");
  return handed;
}

bool start_pass(shell::App& app, bool video_only) {
  if (detail::running_flag().exchange(true)) return false;
  detail::change_progress([](std::optional<Progress>& p) { p = Progress{"reading", 0, 0, 0, std::nullopt}; });
  (void)app.emit("dream-changed");
  vlog::print("dream", "pass started");
  detail::clear_busy();
  std::lock_guard thread_lock(g_pass_thread_mu);
  // The last pass has cleared its flag, so its thread is ending.
  if (g_pass_thread.joinable()) g_pass_thread.join();
  try {
    g_pass_thread = std::thread([&app, video_only] {
      Result<int64_t> result = fail("the pass stopped on a fault");
      try {
        result = run_pass(app, video_only);
      } catch (const std::exception& e) {
        result = fail("{}", e.what());
      }
      detail::running_flag().store(false);
      auto db = app.state_or_fatal<storage::Storage>();
      if (result) {
        detail::change_progress([](std::optional<Progress>& p) { p.reset(); });
        note_clips_seen(*db, vclock::get().now_ms());
        vlog::info("dream", "pass done: {} loop(s) taken on", *result);
      } else {
        detail::change_progress([](std::optional<Progress>& p) {
          if (p) p->stage = "failed";
        });
        std::lock_guard lock(report_lock());
        Report r = report(*db);
        if (r.ended_at == 0 && r.started_at >= 1) {
          r.ended_at = vclock::get().now_ms();
          r.stopped = true;
          add_log(*db, r, "Stopped partway. Nothing was sent or changed.");
        }
        vlog::info("dream", "pass failed: {}", result.error());
      }
      (void)app.emit("dream-changed");
    });
  } catch (const std::system_error& e) {
    detail::running_flag().store(false);
    detail::change_progress([](std::optional<Progress>& p) { p.reset(); });
    vlog::info("dream", "could not start the pass: {}", e.what());
    return false;
  }
  return true;
}

void recheck_left(shell::App& app, std::vector<Left> entries) {
  auto db = app.state_or_fatal<storage::Storage>();
  const DreamSettings settings = load_settings(*db);
  const Kinds kinds = settings.enabled ? settings.kinds : Kinds::all();
  const std::vector<agents::Agent> list = detail::fetch(app).value_or(std::vector<agents::Agent>{});
  const int64_t now = vclock::get().now_ms();
  bool failed = false;
  std::vector<std::pair<std::string, std::optional<Left>>> changes;  // none: remove
  for (const auto& entry : entries) {
    auto loop = storage::get_task(*db, entry.task_id);
    if (!loop || loop->status != "open") {
      changes.push_back({entry.task_id, std::nullopt});
      continue;
    }
    auto report_failure = [&](const std::string& error) {
      vlog::info("dream", "re-check of {} failed: {}", vlog::content("\"" + loop->description + "\""), error);
      failed = true;
    };
    auto reply = detail::ask_judge(record(*db, {*loop}, list, kinds, now));
    if (!reply) {
      report_failure(reply.error());
      continue;
    }
    Verdict v = verdict_for(parse_verdicts(*reply), loop->id);
    if (v.verdict.empty()) continue;
    std::optional<std::string> why;
    if (v.why && !text::trim(*v.why).empty()) why = v.why;
    Left next = entry;
    bool in_hand = false;
    if (v.verdict == "do" && v.kind == std::optional<std::string>("code")) {
      auto pre = precheck_code(*db, *loop, v);
      if (!pre) {
        report_failure(pre.error());
        continue;
      }
      if (pre->leave) {
        next.why = *pre->leave;
        in_hand = true;
      }
    }
    if (!in_hand) {
      if (v.verdict == "do") {
        next.reason = "ready";
        next.why = settings.enabled ? "Nothing is in hand on this any more, so I'll do it in my next pass."
                                    : "Nothing is in hand on this any more.";
      } else {
        next.reason = v.verdict;
        if (why) next.why = *why;
        next.chat_id = v.verdict == "chat" ? v.chat_id : std::nullopt;
      }
    }
    vlog::info("dream", "re-checked {} after a folder changed: {}",
               vlog::content("\"" + loop->description + "\""), next.reason);
    changes.push_back({entry.task_id, next});
  }
  {
    std::lock_guard lock(report_lock());
    if (!running()) {
      Report r = report(*db);
      for (const auto& [task_id, change] : changes) {
        // A plain copy: clang 14 cannot capture a structured binding.
        const auto id = task_id;
        if (!change) {
          std::erase_if(r.left, [&](const Left& l) { return l.task_id == id; });
          continue;
        }
        for (auto& l : r.left)
          if (l.task_id == id) l = *change;
      }
      if (!failed) r.folders = folder_marks(*db);
      save_report(*db, r);
      (void)app.emit("dream-changed");
    }
  }
}

void join_pass() {
  std::lock_guard lock(g_pass_thread_mu);
  if (g_pass_thread.joinable()) g_pass_thread.join();
}

void join_recheck() {
  std::lock_guard lock(g_recheck_thread_mu);
  if (g_recheck_thread.joinable()) g_recheck_thread.join();
}

void tick(shell::App& app) {
  auto db = app.state_or_fatal<storage::Storage>();
  // 1. The re-check, when a coding folder changed since the last pass.
  if (!running() && !g_rechecking.exchange(true)) {
    const Report r = report(*db);
    std::vector<Left> doing = doing_items(r.left);
    const auto marks = folder_marks(*db);
    bool started = false;
    if (!doing.empty() && !marks.empty() && marks != r.folders) {
      join_recheck();
      std::lock_guard lock(g_recheck_thread_mu);
      try {
        g_recheck_thread = std::thread([&app, doing = std::move(doing)]() mutable {
          try {
            recheck_left(app, std::move(doing));
          } catch (const std::exception& e) {
            vlog::info("dream", "re-check stopped: {}", e.what());
          }
          g_rechecking.store(false);
        });
        started = true;
      } catch (const std::system_error& e) {
        vlog::info("dream", "could not start the re-check: {}", e.what());
      }
    }
    if (!started) g_rechecking.store(false);
  }
  // 2. The time, the settings and the last pass.
  const DreamSettings settings = load_settings(*db);
  const int64_t now = vclock::get().now_ms();
  const int64_t last = marker(*db, "dream_last_pass");
  const int hour = local_hour(now);
  // 3. and 4. One-time upgrades of stored state.
  if (db->get_string_setting("dream_clips_used_v2") != std::optional<std::string>("done")) {
    db->set_string_setting("dream_clips_used", "0");
    db->set_string_setting("dream_clips_used_v2", "done");
  }
  if (db->get_string_setting("dream_video_rule_v2") != std::optional<std::string>("done")) {
    auto parsed = jsonx::parse_strict(db->get_string_setting("dream_verdicts").value_or("{}"));
    nlohmann::json cache = parsed && parsed->is_object() ? *parsed : nlohmann::json::object();
    for (auto it = cache.begin(); it != cache.end();) {
      if (it->is_object() && it->contains("kind") && (*it)["kind"] == "video") it = cache.erase(it);
      else ++it;
    }
    db->set_string_setting("dream_verdicts", jsonx::dump(cache));
    db->set_string_setting("dream_video_rule_v2", "done");
  }
  // 5. An early look when new clips or a new video loop arrived.
  bool early = false;
  if (settings.enabled && settings.kinds.video) {
    const auto clips = edits::clip_files_in();
    const int64_t newest = clips.empty() ? 0 : clips.front().second;
    const int64_t seen = marker(*db, "dream_clips_seen");
    if (newest > seen && newest + 60'000 < now) {
      early = true;
    } else {
      const int64_t loop_seen = marker(*db, "dream_video_loop_seen_v2");
      for (const auto& t : storage::list_tasks(*db)) {
        if (t.status != "open" || t.kind != "task" || t.created_at <= loop_seen || !is_video_loop(t)) continue;
        const int64_t used = marker(*db, "dream_clips_used");
        for (const auto& c : edits::clip_files_in())
          if (c.second > used) early = true;
        break;
      }
    }
  }
  // 6. The regular schedule.
  bool due = false;
  const std::optional<double> idle = idle_seconds();
  if (settings.enabled) {
    const int64_t elapsed = now - last;
    if (settings.when == "any") due = elapsed >= 7'200'000;
    else if (settings.when == "idle") due = elapsed >= 21'600'000 && idle && *idle >= 1200.0;
    else due = hour >= 1 && hour <= 6 && elapsed >= 43'200'000;
  }
  // 7. Start.
  if (early || due) {
    if (early) vlog::print("dream", "new clips in the Clips folder: looking at the video loops now");
    start_pass(app, early && !due);
  }
}

}  // namespace dream
