// The window in front for a question asked with the screen: what the screen
// look reads of it, else (unless the app in front is a private one) the
// newest capture of another app (at most half an hour old), else a line
// that says why the screen could not be read.
#include "commands/ask_screen.h"

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "commands/privacy.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/storage.h"

namespace commands {

storage::Event screen_for_ask(const storage::Storage& db) {
  const int64_t now = vclock::get().now_ms();
  storage::Event e;
  e.id = 0;
  e.ts_utc = now;
  e.source_type = "screen";
  auto picture = screen_look::read_window_picture();
  if (picture) {
    e.app_name = picture->window.owner_name;
    if (!picture->window.title.empty()) e.window_title = picture->window.title;
    e.content = picture->text;
    e.char_count = static_cast<int64_t>(text::char_count(e.content));
    return e;
  }
  vlog::info("look", "for Ask: {}", picture.error());
  // With a private app in front, another app's window is no answer to a
  // question about the screen: the model says it is private.
  const auto front = screen_look::window_of_app();
  const bool private_front = front && screen_look::private_app_reason(*front);
  if (!private_front)
    if (auto latest = latest_outside_event(db, now)) return *latest;
  e.app_name = "the screen";
  e.content = fmt::format("(Nimbo could not look at the screen: {} Say so in one line.)", picture.error());
  e.char_count = static_cast<int64_t>(text::char_count(e.content));
  return e;
}

}  // namespace commands
