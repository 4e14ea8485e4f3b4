// The morning brief's delivery: the daily gates, presenting on the overlay
// and aloud, the offer of help and the microphone that follows, and the
// brief on request and the trial brief.
#include "commands/morning_briefing.h"

#include "commands/shell_hooks.h"
#include "core/voice_overlay_state.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "commands/registry.h"
#include "commands/situation.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/voice_overlay_state.h"
#include "loops/deliberation.h"
#include "loops/offers.h"
#include "meetings/briefing.h"
#include "meetings/briefing_text.h"
#include "meetings/speech_state.h"
#include "meetings/voice_out.h"
#include "models/backend.h"
#include "models/openai.h"
#include "review/brief_overnight.h"
#include "review/watches.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "voice/conversation_slot.h"
#include "voice/in_flight.h"
#include "voice/live_loop.h"
#include "voice/session.h"

namespace briefing {

void start_follow_up(shell::App& app, std::string brief);

Delivery real_delivery() {
  return {[] { return vclock::get().now_ms(); },
          [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, start_follow_up};
}

std::optional<offers::Offer> offer_after_brief(const storage::Storage& store, std::string_view brief, int64_t now) {
  next_step::Moment m;
  m.moment = "brief";
  m.key = storage::english_label(now, "%Y-%m-%d");
  m.what_happened = std::string(brief);
  return offers::weigh_once(store, m, false, 0, now);
}

}  // namespace briefing

namespace commands {

namespace {

constexpr int64_t kActiveWithinMs = 600'000;

int local_hour(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm t {};
  return localtime_r(&secs, &t) ? t.tm_hour : 0;
}

std::string time_of_day(int64_t now) {
  const int h = local_hour(now);
  if (h >= 5 && h <= 11) return "morning";
  if (h >= 12 && h <= 16) return "afternoon";
  return "evening";
}

nlohmann::ordered_json brief_payload(const storage::Storage& db, std::string_view text, int64_t now) {
  nlohmann::ordered_json overnight = nlohmann::ordered_json::array();
  // Each line keeps its keys sorted, as its serialiser writes them.
  for (const auto& l : watches::briefing_lines(db, now)) overnight.push_back(nlohmann::ordered_json(watches::to_json(l)));
  auto slept = briefing::slept_line(db, now);
  return {{"text", std::string(text)},
          {"parts", briefing_text::to_json(briefing_text::for_speech(text))},
          {"time_of_day", time_of_day(now)},
          {"overnight", overnight},
          {"slept", slept ? nlohmann::ordered_json(*slept) : nlohmann::ordered_json(nullptr)}};
}

}  // namespace

void offer_thread(shell::App& app, std::string brief, briefing::Delivery delivery) {
  try {
    auto db = app.state<storage::Storage>();
    if (!db) return;
    if (auto offer = briefing::offer_after_brief(**db, brief, delivery.now_ms()))
      (void)app.emit_ordered("briefing-offer", offers::offer_to_json(*offer));
  } catch (const std::exception& e) {
    vlog::info("briefing", "offer failed: {}", e.what());
  }
}

void microphone_thread(shell::App& app, briefing::Delivery delivery) {
  try {
    const int64_t started = delivery.now_ms();
    delivery.sleep_ms(600);
    while (speech::is_speaking() && delivery.now_ms() - started < 120'000) delivery.sleep_ms(200);
    if (app.has_window("overlay") && !app.window_visible("overlay")) return;  // the user closed the brief
    vlog::info("briefing", "voice finished after {:.1f}s -- opening the microphone",
               static_cast<double>(delivery.now_ms() - started) / 1000.0);
    const uint64_t heard_before = agent::USER_HEARD_AT_MS.load();
    if (auto opened = agent::start_session(app, std::nullopt); !opened) {
      vlog::info("briefing", "could not open the microphone after the offer: {}", opened.error());
      return;
    }
    const int64_t listen_from = delivery.now_ms();
    bool answered = false;
    while (delivery.now_ms() - listen_from < 20'000) {
      if (agent::USER_HEARD_AT_MS.load() != heard_before) {
        answered = true;
        break;
      }
      if (!agent::conversation_active()) break;
      delivery.sleep_ms(250);
    }
    if (answered) return;
    vlog::info("briefing", "nobody answered in {}s -- closing the briefing", 20);
    // Without an overlay window there is nothing to close it through, and
    // the microphone would stay open until the conversation's quiet rule.
    agent::stop_conversation();
    shell_hooks().close_overlay(app);
  } catch (const std::exception& e) {
    vlog::info("briefing", "microphone failed: {}", e.what());
  }
}

namespace {
std::atomic<bool> g_daily_running{false};

}  // namespace
}  // namespace commands

namespace briefing {
void start_follow_up(shell::App& app, std::string brief) {
  // Each thread owns its copies and the real clock: the caller does not
  // wait for them.
  std::thread(commands::offer_thread, std::ref(app), brief, real_delivery()).detach();
  std::thread(commands::microphone_thread, std::ref(app), real_delivery()).detach();
}
}  // namespace briefing

namespace commands {

bool present_briefing(shell::App& app, std::string_view text, bool on_request, const briefing::Delivery& delivery) {
  if (text::trim(text).empty()) return false;
  if (agent::conversation_active() && agent::inject_message(text)) return true;
  if (!on_request) {
    const int64_t until = delivery.now_ms() + 20'000;
    while (!backend::session_token() && delivery.now_ms() < until) delivery.sleep_ms(500);
    if (!backend::session_token()) {
      vlog::info("briefing", "no hosted session yet -- not reading it in the system voice; will try again");
      return false;
    }
  }
  auto db = app.state<storage::Storage>();
  if (!db) return false;
  const int64_t now = delivery.now_ms();
  if (app.has_window("overlay")) {
    if (app.show_window("overlay")) {
      overlay::OVERLAY_OPEN.store(true, std::memory_order_release);
      (void)app.emit_ordered("overlay-visible", {{"window", "overlay"}, {"visible", true}});
    }
    shell_hooks().chime();
    (void)app.emit_ordered("morning-briefing", brief_payload(**db, text, now));
  }
  voice_out::speak(text);
  if (delivery.follow_up) delivery.follow_up(app, std::string(text));
  return true;
}

void run_morning_briefing(shell::App& app, const briefing::Delivery& delivery) {
  // A wake during a housekeeping pass would present and record twice.
  if (g_daily_running.exchange(true)) return;
  struct Release {
    ~Release() { g_daily_running.store(false); }
  } release;
  auto held = app.state<storage::Storage>();
  if (!held) return;
  const storage::Storage& db = **held;
  if (db.get_string_setting("briefing_enabled") != "true") return;
  const int64_t now = delivery.now_ms();
  if (local_hour(now) < db.get_int_setting("briefing_hour", 8)) return;
  const std::string today = storage::english_label(now, "%Y-%m-%d");
  if (db.get_string_setting("briefing_last_day") == today) return;
  auto newest = storage::list_events(db, 1);
  if (newest.empty() || now - newest.front().ts_utc >= kActiveWithinMs) return;
  auto sit = situation(db);
  auto brief = deliberation::synthesize_briefing(sit.text);
  if (!brief) return;
  if (present_briefing(app, *brief, false, delivery)) {
    db.set_string_setting("briefing_last_day", today);
    briefing::record_briefed(db, sit.picked, "auto", now);
    vlog::info("briefing", "morning briefing presented");
  } else {
    vlog::info("briefing", "could not be delivered; leaving today unburned");
  }
}

void run_morning_briefing(shell::App& app) { run_morning_briefing(app, briefing::real_delivery()); }

namespace {

// The brief for the situation, written with the session or the user's own
// key; the errors are the page's sentences: the model's failure in words,
// the original in the log.
Result<std::string> write_brief(const briefing::Selection& sit) {
  auto written = deliberation::synthesize_briefing(sit.text);
  if (!written && written.error() == deliberation::kEmptyBriefing) return written;
  if (!written) {
    vlog::info("briefing", "could not write a brief: {}", written.error());
    return fail("Could not write a briefing: {}", openai::plain(written.error()));
  }
  if (text::trim(*written).empty()) return fail(deliberation::kEmptyBriefing);
  return *written;
}

}  // namespace

Result<void> play_briefing(shell::App& app, const briefing::Delivery& delivery) {
  auto db = TRY(app.state<storage::Storage>());
  auto sit = situation(*db);
  std::string brief = TRY(write_brief(sit));
  vlog::info("briefing", "on request: {} chars", brief.size());
  if (!present_briefing(app, brief, true, delivery)) return fail("The briefing could not be played.");
  briefing::record_briefed(*db, sit.picked, "request", now_ms_i64());
  return {};
}

Result<void> test_morning_briefing_inner(shell::App& app, const briefing::Delivery& delivery) {
  auto db = TRY(app.state<storage::Storage>());
  auto sit = situation(*db);
  std::string brief = TRY(write_brief(sit));
  vlog::info("briefing", "test briefing: {}", vlog::content(brief));
  if (!present_briefing(app, brief, true, delivery)) return fail("The briefing could not be played.");
  return {};
}

}  // namespace commands

namespace commands {

void register_briefing(Registry& r) {
  // Both bodies block on the model and on presenting, so they run on the
  // blocking workers.
  auto guarded = [](Result<void> (*body)(shell::App&, const briefing::Delivery&)) {
    return [body](shell::App* app) -> Result<void> {
      try {
        return body(*app, briefing::real_delivery());
      } catch (const std::exception& e) {
        return fail("briefing could not run: {}", e.what());
      }
    };
  };
  r.add("play_briefing", Exec::blocking, guarded(&play_briefing), app_param());
  r.add("test_morning_briefing", Exec::blocking, guarded(&test_morning_briefing_inner), app_param());
}

}  // namespace commands
