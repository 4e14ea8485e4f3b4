// Text features, the voice model, its percent and the score of a text.
#include "writing/your_voice_score.h"

#include "core/text.h"

namespace your_voice {

std::vector<std::string> sample_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = text::trim(line);
    size_t i = 0;
    while (i < t.size()) {
      if (t[i] == '-' || t[i] == '*' || t[i] == '#' || t[i] == '>') {
        ++i;
      } else if (t.compare(i, 3, "\xE2\x80\xA2") == 0) {  // U+2022 BULLET
        i += 3;
      } else {
        break;
      }
    }
    t = text::trim(std::string_view(t).substr(i));
    if (text::char_count(t) < 12) continue;
    if (t.front() == '[' && t.back() == ']') continue;
    out.push_back(std::move(t));
  }
  return out;
}

Trigrams char_trigrams(std::string_view) { return {}; }
std::array<float, kMeasures> style_measures(std::string_view) { return {}; }
bool is_message_sized(std::string_view) { return true; }
VoiceModel VoiceModel::build(const std::vector<std::string>&) { return {}; }
float VoiceModel::score(std::string_view) const { return 0; }
Percent match_percent(const VoiceModel&, std::string_view, const std::vector<std::string>&) { return std::nullopt; }
Percent score_text(const storage::Storage&, const WritingContext&, std::string_view) { return std::nullopt; }
std::optional<nlohmann::json> json_in_reply(std::string_view) { return std::nullopt; }

}  // namespace your_voice
