#pragma once
// Chat messages from a captured window: each chat row's accessibility label
// or text read as one message (who wrote it, which way, what it quotes and
// when), interface noise, attachment captions and repeated links left out,
// and the list handed to the conversation path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/tree.h"
#include "relay/conversations.h"

namespace storage {
class Storage;
}

namespace conversations {
// One chat row's accessibility label ("Received from Ana, Lunch at 1?,
// 12:45 PM, Read") as a message; none when it names no direction or text.
std::optional<ParsedMessage> parse_row_label(std::string_view label, int64_t now_ms);
// "12:45 PM", "Mon 3 Mar, 09:05", "yesterday", "5 min".
bool looks_like_time(std::string_view text);
}  // namespace conversations

namespace capture {

// Queues the event's embedding, learns the user's names, reads the
// window's pieces as messages and files them. A piece's `in_thread` flag
// says the reader took it for a chat message.
void file_chat_messages(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                        const std::optional<std::string>& window_title, std::string_view source_type,
                        const std::vector<AnnotatedFragment>& fragments, const std::vector<std::string>& self_names,
                        const std::optional<std::string>& thread_title, std::optional<bool> thread_is_group,
                        int64_t now_ms);

bool is_bare_link(std::string_view text);
// The part after the last "." is a known file extension.
bool has_file_extension(std::string_view text);
// Empty, a private-use glyph, only punctuation and symbols, or a date or
// time alone.
bool is_noise_line(std::string_view text);

}  // namespace capture
