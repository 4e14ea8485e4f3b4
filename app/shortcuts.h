#pragma once
// Shortcut strings in the "alt+a" form.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct Shortcut {
  bool alt = false, ctrl = false, shift = false, super = false;
  std::string key;  // lower case: "a", "space", "f5", "1"
};

// Modifiers alt/option, ctrl/control, shift, super/cmd/command/meta and one
// key; nothing when the text is not a shortcut.
std::optional<Shortcut> parse_shortcut(std::string_view text);

}  // namespace shell
