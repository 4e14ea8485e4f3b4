#pragma once
// The "structure_event" job: one captured window or banner read as chat
// messages and filed into conversations, with the reactor and the loop
// engine's jobs started from what is new.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/conversations.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace conversations {

// app: emits "tasks-changed" when the reactor changed a loop; may be null.
// mail_shown: the capture read the message with its mail header, so it is
// mail whatever app showed it.
void extract(const storage::Storage& store, shell::App* app, int64_t event_id, std::vector<ParsedMessage> messages,
             std::optional<std::string> thread_title, std::optional<bool> thread_is_group, bool mail_shown = false);

// The line readers, by kind of capture.
// A banner: "Sender: text", or the whole text without a sender.
std::optional<ParsedMessage> read_banner(std::string_view content, const std::vector<std::string>& self_identities);
// The in-call chat of a Google Meet window.
std::vector<ParsedMessage> read_meet_chat(std::string_view content);
// Any other window: name-and-text lines, speaker headers and their lines.
std::vector<ParsedMessage> read_window_lines(std::string_view content, std::string_view conversation_title,
                                             const std::vector<std::string>& self_identities);
// The first phone number of a message: 10 to 13 digits in a run of digits,
// spaces, "(", ")", "+" and "-" that starts with "+" or a digit.
std::optional<std::string> phone_number_in(std::string_view text);

}  // namespace conversations
