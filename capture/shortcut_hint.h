#pragma once
// Whether a text inside an empty box is only a keyboard-shortcut hint, as
// dictation and typing into other apps read boxes.
#include <string_view>

namespace dictate {

// True for a short text with a key sign (⌘, ⌥ or ⌃) that says "… to …" or
// begins with "press ".
bool is_shortcut_hint(std::string_view text);

}  // namespace dictate
