#pragma once
// The outgoing-data log: what text left the machine, for which purpose.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace openai {

// placeholder: records one outgoing text request in the outgoing-data log.
void clip_text(std::string_view purpose, bool via_backend, std::string_view destination, std::string_view body);
// placeholder: records one outgoing audio request when seconds > 0.
void note_audio_usage(std::string_view purpose, bool via_backend, std::string_view destination, std::string_view note,
                      double seconds);
// "[Nimbo's own instructions to the model: {N} characters, none of them
// yours]\n\nUSER: {user}"
std::string inline_instructions(std::string_view system, std::string_view user);

}  // namespace openai

namespace egress {

// "{ROLE}: {text}"; system and developer text is replaced by its length.
std::string message_line(std::string_view role, std::string_view text);
// (role, text) pairs as lines joined by a blank line.
std::string body_text(const std::vector<std::pair<std::string, std::string>>& lines);

}  // namespace egress
