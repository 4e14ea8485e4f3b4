#pragma once
// Dictation's reading of a keyboard-shortcut hint shown inside an empty box.
#include <string_view>

namespace dictate {

// True for a short text with a key sign (⌘, ⌥ or ⌃) that says "… to …" or
// begins with "press ".
bool is_shortcut_hint(std::string_view text);

}  // namespace dictate
