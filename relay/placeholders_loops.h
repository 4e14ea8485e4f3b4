#pragma once
// Conversation tests the loop store uses, until the messaging subsystem
// arrives.
#include <string>
#include <string_view>

namespace conversations {

// A mail client's app, or a web-mail or inbox window title.
bool is_mail_app(std::string_view app_name, std::string_view window_title);
// placeholder: whether a title is a messaging inbox rather than one
// conversation.
bool is_inbox_title(std::string_view window_title);
// placeholder: whether a thread title reads as one person's name.
bool title_is_person(std::string_view title);
// The text without the invisible format characters U+200B..U+200F,
// U+202A..U+202E, U+2066..U+2069 and U+FEFF.
std::string strip_invisible(std::string_view text);

}  // namespace conversations
