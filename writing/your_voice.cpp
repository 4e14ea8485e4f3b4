// Ranking takes, rewriting a message in the user's manner, the style block
// of drafting prompts and the voice match of offered takes.
#include "writing/your_voice.h"

namespace your_voice {

std::vector<Ranked> rank(const storage::Storage&, const WritingContext&, const std::vector<std::string>& takes) {
  std::vector<Ranked> out;
  for (const auto& t : takes) out.push_back({t, std::nullopt});
  return out;
}

Rewritten rewrite(const storage::Storage&, const WritingContext&, std::string_view, std::string_view message) {
  return {std::string(message), std::nullopt, std::nullopt};
}

std::string style_block(const storage::Storage&, const WritingContext&) { return {}; }

std::optional<VoiceMatch> voice_match(const storage::Storage&, const WritingContext&, const std::vector<Percent>&) {
  return std::nullopt;
}

}  // namespace your_voice
