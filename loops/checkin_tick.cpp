// The check-in thread: judging loops whose moment passed, moving check-ins
// through their states and asking one question at a pause or a return.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "loops/checkin.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "meetings/meeting_audio.h"
#include "memory/situation/situation.h"
#include "models/openai.h"
#include "platform/x11.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace checkin {
namespace {

std::mutex g_voice_mutex;
VoiceHooks g_voice;

bool voice_in_use() {
  VoiceHooks voice;
  {
    std::lock_guard lock(g_voice_mutex);
    voice = g_voice;
  }
  return (voice.dictating && voice.dictating()) || (voice.conversation_active && voice.conversation_active());
}

using storage::checkin_store::CheckInState;

constexpr int64_t kMinute = 60'000;
constexpr size_t kJudgedPerTick = 3;

// The judge's reply as the tick reads it: unreadable text is an empty reply.
nlohmann::json reply_object(std::string_view text) {
  auto j = jsonx::parse_strict(text::trim(text));
  if (!j || !j->is_object()) return nlohmann::json::object();
  return *j;
}
std::string text_of(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return {};
  return openai::plain_dashes(it->get<std::string>());
}
bool is_true(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}
// One judge call: the reply as an object, or none after a failure, which is
// logged; the failed loop stays a candidate for the next tick.
std::optional<nlohmann::json> call_judge(std::string_view prompt, const std::string& user, const char* purpose,
                                         std::string_view failed_label, std::string_view id) {
  auto got = openai::generate_json(fmt::format("{}\n\n{}", prompt, tasks::NO_DASH_RULE), user, purpose);
  if (!got) {
    log(fmt::format("{} {} failed: {}", failed_label, id, got.error()));
    return std::nullopt;
  }
  return reply_object(*got);
}

void judge_deadlines(const storage::Storage& store, int64_t now) {
  auto candidates = storage::checkin_candidates(store, now);
  for (size_t i = 0; i < candidates.size() && i < kJudgedPerTick; ++i) {
    const auto& c = candidates[i];
    if (auto words = storage::checkin_moment_words(store, c.id)) {
      storage::save_moment_judgement(store, c.id, true, words->nudge, words->back_nudge, words->question,
                                     c.deadline_ts, now);
      continue;
    }
    auto got = call_judge(kJudgePrompt,
                          judge_user_text(c.description, c.contact, c.app, c.line, c.deadline_ts, c.deadline_label),
                          "checkin_judge", "judge", c.id);
    if (!got) return;
    const nlohmann::json& reply = *got;
    std::string nudge = text_of(reply, "nudge");
    std::string back = text_of(reply, "back");
    std::string question = text_of(reply, "question");
    bool event = is_true(reply, "event") && !nudge.empty() && !question.empty();
    storage::save_checkin_judgement(store, c.id, event, nudge, back.empty() ? nudge : back, question, c.deadline_ts,
                                    now);
    log(fmt::format("judged {}: {} {}", c.id, event ? "event" : "not an event", vlog::content(nudge)));
  }
}

void judge_moments(const storage::Storage& store, int64_t now) {
  auto candidates = storage::checkin_moment_candidates(store, now);
  for (size_t i = 0; i < candidates.size() && i < kJudgedPerTick; ++i) {
    const auto& c = candidates[i];
    std::string user = fmt::format("LOOP: {}\nWITH: {}\nFROM: {}\nSAID: {}\nWHEN SAID: {}\nNOW: {}", c.description,
                                   c.contact ? *c.contact : "unknown", c.app, c.line.value_or(""),
                                   when_text(c.created_at), when_text(now));
    auto got = call_judge(kMomentPrompt, user, "checkin_moment", "moment judge", c.id);
    if (!got) return;
    const nlohmann::json& reply = *got;
    std::string nudge = text_of(reply, "nudge");
    std::string back = text_of(reply, "back");
    std::string question = text_of(reply, "question");
    if (!is_true(reply, "moment") || nudge.empty() || question.empty()) {
      storage::save_moment_judgement(store, c.id, false, "", "", "", std::nullopt, now);
      log(fmt::format("judged {}: not a moment", c.id));
      continue;
    }
    int64_t at = c.created_at;
    auto it = reply.find("at");
    if (it != reply.end() && it->is_string()) {
      std::string words = text::trim(it->get<std::string>());
      if (!words.empty() && words != "null")
        if (auto ts = tasks::deadline_ts_from_label(words, c.created_at)) at = *ts;
    }
    storage::save_moment_judgement(store, c.id, true, nudge, back.empty() ? nudge : back, question, at, now);
    log(fmt::format("judged {}: a moment at {} {}", c.id, when_text(at), vlog::content(nudge)));
  }
}

// Step 3: the rows as read, each moved at most once.
std::vector<storage::checkin_store::CheckInProgress> move_states(shell::App& app, const storage::Storage& store,
                                                                 int64_t now) {
  auto rows = storage::checkins_in_progress(store);
  bool changed = false;
  for (const auto& r : rows) {
    if (!r.loop_open) {
      storage::set_checkin_state(store, r.task_id, CheckInState::Settled);
      changed = true;
    } else if (r.state == CheckInState::Waiting && r.deadline_ts && now >= *r.deadline_ts + 10 * kMinute) {
      if (auto person = storage::task_person_id(store, r.task_id)) {
        queue_situation_pass(store, *person, "checkin:" + r.task_id, now);
        storage::mark_checkin_checking(store, r.task_id, now);
      } else {
        storage::set_checkin_state(store, r.task_id, CheckInState::Ready);
      }
      changed = true;
    } else if (r.state == CheckInState::Checking && r.evidence_at && now - *r.evidence_at >= 5 * kMinute) {
      storage::set_checkin_state(store, r.task_id, CheckInState::Ready);
      changed = true;
    }
  }
  if (changed) (void)app.emit("checkins-changed");
  return rows;
}

bool may_ask(shell::App& app, const TickState& state, int64_t now) {
  if (now - state.last_ask_ms < 10 * kMinute) return false;
  auto guard = app.state<guard::PrivacyGuard>();
  if (!guard || (*guard)->state() != guard::GuardState::Active) return false;
  if (voice_in_use()) return false;
  auto audio = app.state<meeting_audio::MeetingAudio>();
  return !(audio && (*audio)->listening());
}

std::string today_label(int64_t now) { return storage::local_label(now, "%Y-%m-%d"); }

bool evening_sweep(shell::App& app, const storage::Storage& store, TickState& state, int64_t now) {
  auto local = storage::local_label(now, "%H:%M:%S");
  if (local < "18:00:00") return false;
  std::string today = today_label(now);
  if (store.get_string_setting("checkin_sweep_day") == today) return false;
  auto rows = storage::sweep_checkins(store, now - 129'600'000);
  if (rows.size() < 2) return false;
  store.set_string_setting("checkin_sweep_day", today);
  notch::notify(tasks::emitter(app),
                notch::NotchNotice{.kind = "checkin",
                              .title = fmt::format("{} to tick?", rows.size()),
                              .body = "Today, away from the computer",
                              .checkin_id = "sweep",
                              .stay_ms = 60'000});
  log(fmt::format("evening sweep: {} to tick", rows.size()));
  state.last_ask_ms = now;
  return true;
}

void ask_one(shell::App& app, const storage::Storage& store, TickState& state,
             const std::vector<storage::checkin_store::CheckInProgress>& rows, bool came_back, bool pause,
             int64_t now) {
  for (const auto& r : rows) {
    if (!r.loop_open) continue;
    bool ask = false;
    if (r.state == CheckInState::Ready) {
      ask = came_back || (pause && r.deadline_ts && now >= *r.deadline_ts + 30 * kMinute);
    } else if (r.state == CheckInState::Asked && r.ask_count < 2 && r.asked_at && now - *r.asked_at >= 120 * kMinute) {
      ask = came_back || pause;
    }
    if (!ask) continue;
    const std::string& text = came_back ? r.back_nudge : r.nudge;
    notch::notify(tasks::emitter(app),
                  notch::NotchNotice{.kind = "checkin",
                                .title = text,
                                .body = r.moment ? "Tell Nimbo if it happened" : "Tell Nimbo how it went",
                                .checkin_id = r.task_id,
                                .stay_ms = 45'000});
    storage::mark_checkin_asked(store, r.task_id, now);
    state.last_ask_ms = now;
    (void)app.emit("checkins-changed");
    log(fmt::format("asked {} ({}): {}", r.task_id, came_back ? "came back" : "a pause", vlog::content(text)));
    return;
  }
}

}  // namespace

void set_voice_hooks(VoiceHooks hooks) {
  std::lock_guard lock(g_voice_mutex);
  g_voice = std::move(hooks);
}

std::string when_text(int64_t ms) { return storage::local_label(ms, "%A %-d %b %Y, %H:%M"); }

void log(std::string_view message) { db_lock::note(fmt::format("[checkin] {}", message)); }

void queue_situation_pass(const storage::Storage& store, std::string_view person_id, std::string_view reason,
                          int64_t now) {
  situation::queue_pass(store, person_id, reason, now);
}

void tick(shell::App& app, TickState& state, std::optional<double> idle_s, int64_t now) {
  auto db = app.state<storage::Storage>();
  if (!db) return;
  const storage::Storage& store = **db;
  judge_deadlines(store, now);
  judge_moments(store, now);
  auto rows = move_states(app, store, now);

  bool came_back = idle_s && state.previous_idle_s >= 900.0 && *idle_s < 5.0;
  bool pause = idle_s && *idle_s >= 3.0 && *idle_s <= 120.0;
  if (idle_s) state.previous_idle_s = *idle_s;
  if (!may_ask(app, state, now)) return;
  if (pause && evening_sweep(app, store, state, now)) return;
  ask_one(app, store, state, rows, came_back, pause, now);
}

void start(shell::App& app) {
  std::thread([&app] {
    TickState state;
    auto workspace = x11::Workspace::open();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(15));
      try {
        std::optional<double> idle;
        if (workspace && *workspace)
          if (auto ms = (*workspace)->idle_ms()) idle = static_cast<double>(*ms) / 1000.0;
        tick(app, state, idle, vclock::get().now_ms());
      } catch (const std::exception& e) {
        vlog::info("checkin", "tick failed: {}", e.what());
      }
    }
  }).detach();
}

}  // namespace checkin
