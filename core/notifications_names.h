#pragma once
// Names of attachments as they appear in notification banners and chats.
#include <string_view>

namespace notifications {

// True when the word has a dot after its first character and the text after
// its last dot, lower-cased, is a known attachment extension ("report.PDF").
bool is_attachment_name(std::string_view word);

}  // namespace notifications
