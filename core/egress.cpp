#include "core/egress.h"

#include <fmt/format.h>

#include "core/text.h"

namespace openai {

// placeholder: the outgoing-data log replaces this; nothing is recorded yet.
void clip_text(std::string_view, bool, std::string_view, std::string_view) {}

// placeholder: the outgoing-data log replaces this; nothing is recorded yet.
void note_audio_usage(std::string_view, bool, std::string_view, std::string_view, double) {}

std::string inline_instructions(std::string_view system, std::string_view user) {
  return fmt::format("[Nimbo's own instructions to the model: {} characters, none of them yours]\n\nUSER: {}",
                     text::char_count(system), user);
}

}  // namespace openai

namespace egress {

std::string message_line(std::string_view role, std::string_view text) {
  std::string lower;
  std::string upper;
  for (char c : role) {
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (lower == "system" || lower == "developer")
    return fmt::format("[Nimbo's own instructions to the model: {} characters, none of them yours]",
                       text::char_count(text));
  return fmt::format("{}: {}", upper, text);
}

std::string body_text(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n\n";
    out += message_line(lines[i].first, lines[i].second);
  }
  return out;
}

}  // namespace egress
