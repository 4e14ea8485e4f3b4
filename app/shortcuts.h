#pragma once
// Shortcut strings in the "alt+a" form, and system-wide key grabs on X11.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell {

struct Shortcut {
  bool alt = false, ctrl = false, shift = false, super = false;
  std::string key;  // lower case: "a", "space", "f5", "1"
  // Two spellings of one shortcut ("Alt+A", "alt+a") compare equal.
  bool operator==(const Shortcut&) const = default;
};

// Modifiers alt/option, ctrl/control/cmdorctrl, shift, super/cmd/command/meta
// and one key; nothing when the text is not a shortcut.
std::optional<Shortcut> parse_shortcut(std::string_view text);
// The one spelling of a shortcut: modifiers in the order ctrl, alt, shift,
// super, then the key ("ctrl+alt+a").
std::string to_string(const Shortcut& s);

// Called with the shortcut as it was registered, true on press and false on
// release.
using GrabHandler = std::function<void(const std::string& shortcut, bool pressed)>;

// System-wide shortcuts grabbed on the X server, on a thread of their own
// with a display connection of their own. Without a display nothing is
// grabbed and one line is logged.
class GlobalShortcuts {
 public:
  // `display` is the X display name; empty means $DISPLAY.
  static std::unique_ptr<GlobalShortcuts> start(const std::vector<std::string>& shortcuts, GrabHandler handler,
                                                const std::string& display = {});
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // True while the grab thread runs.
  bool active() const;
  // The shortcuts the X server granted, as registered.
  std::vector<std::string> grabbed() const;

  // Grabs one more shortcut while the thread runs; the grab thread does the
  // work and the caller waits for its answer. A key another X client holds
  // fails with "another program holds {}"; one already grabbed (in any
  // spelling) succeeds without a second grab.
  Result<void> add(const std::string& shortcut);
  // Lets go of a grabbed shortcut; one that is not grabbed is no error.
  Result<void> remove(const std::string& shortcut);

  struct Impl;

 private:
  explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
