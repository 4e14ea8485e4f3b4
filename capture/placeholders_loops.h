#pragma once
// Window-title tests the loop store uses, until the capture engine arrives.
#include <string>
#include <string_view>

namespace capture {

// placeholder: whether a title names a messaging view (messages, chat,
// inbox, ...) rather than one conversation.
bool is_messaging_view(std::string_view window_title);

// The title trimmed; an even number (at least four) of characters whose
// halves are equal becomes its first half.
std::string undouble_title(std::string_view window_title);

}  // namespace capture
