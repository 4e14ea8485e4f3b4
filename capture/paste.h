#pragma once
// Pasting whole pieces into other apps: the assistant's markdown turned
// into HTML and plain text, the clipboard hand-over with Ctrl+V, and word
// measures to check a box before and after.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace paste {

// (html, plain).
std::pair<std::string, std::string> markdown_to_html(std::string_view markdown);
std::string inline_html(std::string_view block);
// Puts the HTML (when given) beside the plain text on the clipboard,
// presses Ctrl+V and puts the user's clipboard back. Where no key can be
// posted, the focused box's own paste takes the clipboard instead.
bool paste_rich(const std::optional<std::string>& html, std::string_view plain);
// Offers the picture (JPEG or PNG bytes) as PNG, presses Ctrl+V and puts
// the user's clipboard back; false when the bytes are no picture or no key
// could be posted.
bool paste_picture(std::string_view bytes);
// Ctrl with the key (A selects all, V pastes).
bool press_command_key(uint16_t code);
void restore_pasteboard(clip::Clipboard& board, const clip::Snapshot& snapshot);
std::vector<std::string> words(std::string_view text);
double word_coverage(std::string_view a, std::string_view b);

}  // namespace paste
