#pragma once
// Message parsers of the messaging subsystem that the capture code calls.
#include <optional>
#include <string>
#include <string_view>

namespace conversations {

struct ParsedMessage {
  std::string sender;
  std::string text;
  std::string direction;
  std::optional<int64_t> time;
};

// placeholder: the sender named by a label line; none until the messaging
// subsystem arrives.
std::optional<std::string> split_sender(std::string_view line);
// placeholder: a "sender: message. time" row label; none until then.
std::optional<ParsedMessage> parse_colon_line(std::string_view label);
// placeholder: a "message by sender" label; none until then.
std::optional<ParsedMessage> parse_by_line(std::string_view label);
// placeholder: whether a short text reads as a person's name; false until
// then.
bool is_person_name(std::string_view text);
// placeholder: whether a line holds a meeting code; false until then.
bool is_meet_code_line(std::string_view text);

}  // namespace conversations
