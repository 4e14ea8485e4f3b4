#pragma once
// How much a text sounds like the user: the text features (three-character
// windows and eleven style measures), the voice model built afresh from the
// user's own writing, its percent, the score of a text for a place, and
// the reader of the JSON object in a model's reply.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/writing/writing.h"
#include "writing/voice_channel.h"

namespace storage {
class Storage;
}

namespace your_voice {

inline constexpr size_t kMeasures = 11;

// Counts of every three-character window of the text's words joined by
// single spaces, with one space added at each end; case kept. Empty for a
// text without words.
using Trigrams = std::unordered_map<std::string, float>;
Trigrams char_trigrams(std::string_view text);

// Length, casing, closing stop, "!", "?", ",", emoji, capitals,
// apostrophes, lines and word length of the trimmed text, in that order.
std::array<float, kMeasures> style_measures(std::string_view text);

// The substantial lines of a longer text: trimmed, leading "#", "*", "-",
// ">" and bullet marks removed, at least 12 characters, not a bracketed
// label; in order.
std::vector<std::string> sample_lines(std::string_view text);

// At most 149 words, or fewer than 3 substantial lines: too short to score
// line by line.
bool is_message_sized(std::string_view text);

struct VoiceModel {
  std::vector<float> means;    // per style measure
  std::vector<float> spreads;  // population deviation, raised to the measure's floor
  Trigrams centroid;           // trigram counts of all samples added up
  size_t measured_on = 0;      // samples the model was built on
  float centroid_norm = 0;
  float typical_score = 0;  // the user's own held-out writing against the model, at least 0.05

  static VoiceModel build(const std::vector<std::string>& samples);
  // 0 to 1: half trigram cosine, half style closeness.
  float score(std::string_view text) const;
};

// The "sounds like them" percent: none below 5 samples or for an empty
// text; each stock phrase found takes a fifth away.
Percent match_percent(const VoiceModel& model, std::string_view text, const std::vector<std::string>& phrases);

// The percent of a text written for a place, from the user's samples and
// stock phrases for it (a long piece line by line); none when the voice is
// off or there is too little to judge.
Percent score_text(const storage::Storage& store, const WritingContext& context, std::string_view text);

// The JSON value from the reply's first "{" to its last "}", read strictly;
// none when either is missing or that text is not one value.
std::optional<nlohmann::json> json_in_reply(std::string_view reply);

}  // namespace your_voice
