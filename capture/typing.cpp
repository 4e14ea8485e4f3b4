// Typing a text into the focused field of the app in front.
#include "capture/typing.h"

#include <memory>
#include <mutex>
#include <string>

#include "capture/screen_look.h"
#include "capture/text.h"
#include "core/log.h"
#include "core/text.h"

namespace speech {

bool type_text(keys::Keyboard& keyboard, std::string_view t, keys::LineBreak line_break) {
  if (t.empty()) return true;
  std::string s(t);
  for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 1);
  for (char& c : s)
    if (c == '\r') c = '\n';
  if (!keyboard.type_text(s, line_break)) {
    vlog::info("dictation", "couldn't create a keyboard event -- aborting insert");
    return false;
  }
  vlog::info("dictation", "typed {} chars into the focused field", text::char_count(s));
  return true;
}

keys::LineBreak line_break_for(std::optional<std::string_view> front_app_name) {
  if (front_app_name && text::ascii_iequal(text::trim_non_alnum(*front_app_name, true, true), "messages"))
    return keys::LineBreak::AltReturn;
  return keys::LineBreak::ShiftReturn;
}

bool type_text(std::string_view t) {
  if (t.empty()) return true;
  // The desktop's keyboard and accessibility bus when acting is set up,
  // else a keyboard of our own for this text.
  std::shared_ptr<keys::Keyboard> keyboard;
  std::optional<std::string> front;
  if (auto d = screen_look::desk()) {
    keyboard = d->keys;
    if (d->ax) front = capture::frontmost_app_name(*d->ax);
  }
  if (!keyboard)
    if (auto opened = keys::open_xtest()) keyboard = std::move(*opened);
  if (!keyboard) {
    vlog::info("dictation", "couldn't create an event source -- is an X display with the XTest extension available?");
    return false;
  }
  // One keyboard sequence at a time, so two typists never interleave.
  std::lock_guard lock(keys::input_lock());
  return type_text(*keyboard, t, line_break_for(front));
}

}  // namespace speech
