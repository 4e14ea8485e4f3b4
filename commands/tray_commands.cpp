// The tray menu's actions and the page log line.
#include "commands/tray_commands.h"

#include <time.h>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "commands/shell_hooks.h"
#include "commands/tray_log.h"
#include "commands/notes_commands.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/rt.h"
#include "core/text.h"
#include "meetings/meeting_audio.h"
#include "storage/storage.h"

namespace commands {

namespace {

constexpr size_t kPageLineChars = 300;

bool is_control(int32_t c) { return (c >= 0 && c <= 0x1f) || (c >= 0x7f && c <= 0x9f); }

// "%H:%M:%S" and the milliseconds, in local time.
std::string local_clock_text(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  if (!localtime_r(&secs, &local)) return "00:00:00.000";
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, ms % 1000);
}

}  // namespace

std::string clean_page_line(std::string_view line) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < line.size() && kept < kPageLineChars;) {
    const size_t start = i;
    const int32_t c = text::decode_next(line, i);
    if (is_control(c)) continue;
    out.append(line.substr(start, i - start));
    ++kept;
  }
  return out;
}

void log_from_page(std::string_view line) {
  const std::string cleaned = clean_page_line(line);
  const int64_t now = std::max<int64_t>(0, vclock::get().now_ms());
  vlog::raw(fmt::format("[page] {} {}", local_clock_text(now), cleaned));
  if (cleaned.starts_with("popover")) dock::tray_log(fmt::format("[page] {}", cleaned));
}

void handle_menu_event(shell::App& app, std::string_view id) {
  if (id == "nimbo-inbox") {
    shell_hooks().open_popover(app, std::nullopt);
  } else if (id == "nimbo-open") {
    shell_hooks().show_main_window(app);
  } else if (id == "nimbo-notes") {
    // Starting notes opens the microphone and reads the app in front: not
    // on the main loop, which draws the menu.
    boost::asio::post(rt::global().executor(), [&app] { dock::toggle_notes_from_menu(app); });
  } else if (id == "nimbo-quit") {
    app.request_exit(0);
  }
}

void register_tray(Registry& r) {
  r.add("log_from_page", Exec::main, [](std::string line) { log_from_page(line); }, arg<std::string>("line"));
}

}  // namespace commands

namespace dock {

void toggle_notes_from_menu(shell::App& app) {
  auto audio = app.state<meeting_audio::MeetingAudio>();
  auto store = app.state<storage::Storage>();
  if (!audio || !store) {
    vlog::info("dock", "notes: {}", !audio ? audio.error() : store.error());
    return;
  }
  if ((*audio)->listening()) {
    commands::stop_meeting_notes_inner(app, **audio, **store);
    vlog::info("dock", "{}", "notes stopped from the menu bar");
    return;
  }
  auto started = commands::start_notes_here(app);
  if (started) {
    vlog::info("dock", "{}", *started);
    return;
  }
  vlog::info("dock", "notes: {}", started.error());
}

}  // namespace dock
