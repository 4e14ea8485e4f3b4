// Text features, the voice model, its percent and the score of a text.
#include "writing/your_voice_score.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/lines.h"
#include "core/text.h"
#include "storage/storage.h"
#include "writing/your_voice_samples.h"

namespace your_voice {

std::vector<std::string> sample_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines_of(text)) {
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

namespace {

// Floors of the spreads, by measure: a habit the user never varies must not
// make every deviation count as the largest.
constexpr std::array<double, kMeasures> kSpreadFloor = {0.35, 0.25, 0.25, 0.05, 0.05, 0.05,
                                                        0.05, 0.05, 0.05, 0.5,  0.6};
constexpr size_t kHeldOutEvery = 10;
constexpr size_t kHeldOutMax = 30;
constexpr double kTypicalFloor = 0.05;
constexpr double kMaxDistance = 4.0;
constexpr size_t kMinSamples = 5;

bool is_emoji(int32_t c) {
  return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF);
}

bool is_lower(int32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c < 0x80) return false;
  return c >= 0 && u_isULowercase(c);
}

bool is_upper_letter(int32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c < 0x80) return false;
  return text::is_upper(c);
}

bool is_letter(int32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c < 0x80) return false;
  return text::is_alpha(c);
}

// The code points of a text (an ill-formed byte run reads as -1).
std::vector<int32_t> code_points(std::string_view s) {
  std::vector<int32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(text::decode_next(s, i));
  return out;
}

double norm_of(const Trigrams& t) {
  double sum = 0;
  for (const auto& [_, v] : t) sum += static_cast<double>(v) * v;
  return std::sqrt(sum);
}

void add_into(Trigrams& into, const Trigrams& from) {
  for (const auto& [k, v] : from) into[k] += v;
}

// Halves away from zero, held to 255.
uint8_t to_percent(double value) {
  double r = std::round(value);
  if (!(r >= 0)) return 0;
  return static_cast<uint8_t>(std::min(r, 255.0));
}

double mean_score(const VoiceModel& model, const std::vector<const std::string*>& texts) {
  if (texts.empty()) return 0;
  double sum = 0;
  for (const auto* t : texts) sum += model.score(*t);
  return sum / static_cast<double>(texts.size());
}

}  // namespace

Trigrams char_trigrams(std::string_view text) {
  std::string padded = " ";
  for (const auto& w : text::split_white(text)) {
    if (padded.size() > 1) padded += ' ';
    padded += w;
  }
  padded += ' ';
  // Byte offset of every character, and the end.
  std::vector<size_t> starts;
  for (size_t i = 0; i < padded.size();) {
    starts.push_back(i);
    text::decode_next(padded, i);
  }
  starts.push_back(padded.size());
  Trigrams out;
  if (starts.size() < 4) return out;  // fewer than three characters
  for (size_t k = 0; k + 3 < starts.size(); ++k) out[padded.substr(starts[k], starts[k + 3] - starts[k])] += 1.0f;
  return out;
}

std::array<float, kMeasures> style_measures(std::string_view raw) {
  const std::string t = text::trim(raw);
  const std::vector<std::string> words = text::split_white(t);
  const double w = static_cast<double>(std::max<size_t>(words.size(), 1));
  const std::vector<int32_t> cps = code_points(t);

  std::array<float, kMeasures> m{};
  m[0] = static_cast<float>(std::log(w + 1));
  for (int32_t c : cps)
    if (is_letter(c)) {
      m[1] = is_lower(c) ? 1 : 0;
      break;
    }
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) {
    if (text::is_white_space(*it) || is_emoji(*it)) continue;
    m[2] = (*it == '.' || *it == '!' || *it == '?') ? 1 : 0;
    break;
  }
  size_t bangs = 0, questions = 0, commas = 0, emoji = 0, upper = 0, letters = 0, apostrophes = 0;
  for (int32_t c : cps) {
    bangs += c == '!';
    questions += c == '?';
    commas += c == ',';
    emoji += is_emoji(c);
    apostrophes += c == '\'' || c == 0x2019;
    if (is_letter(c)) {
      ++letters;
      upper += is_upper_letter(c);
    }
  }
  m[3] = static_cast<float>(bangs / w);
  m[4] = static_cast<float>(questions / w);
  m[5] = static_cast<float>(commas / w);
  m[6] = static_cast<float>(emoji / w);
  m[7] = static_cast<float>(static_cast<double>(upper) / static_cast<double>(std::max<size_t>(letters, 1)));
  m[8] = static_cast<float>(apostrophes / w);
  size_t lines = 0;
  for (std::string_view line : text::lines_of(t)) lines += !text::trim(line).empty();
  m[9] = static_cast<float>(lines);
  size_t chars = 0;
  for (const auto& word : words) chars += text::char_count(word);
  m[10] = static_cast<float>(chars / w);
  return m;
}

bool is_message_sized(std::string_view text) {
  constexpr size_t kPieceWords = 150;
  constexpr size_t kPieceLines = 3;
  if (text::split_white(text).size() < kPieceWords) return true;
  return sample_lines(text).size() < kPieceLines;
}

VoiceModel VoiceModel::build(const std::vector<std::string>& samples) {
  VoiceModel model;
  if (samples.empty()) return model;
  const size_t n = samples.size();
  std::vector<Trigrams> grams;
  grams.reserve(n);
  for (const auto& s : samples) {
    grams.push_back(char_trigrams(s));
    add_into(model.centroid, grams.back());
  }
  model.centroid_norm = static_cast<float>(norm_of(model.centroid));

  std::vector<std::array<float, kMeasures>> measures;
  measures.reserve(n);
  for (const auto& s : samples) measures.push_back(style_measures(s));
  model.means.assign(kMeasures, 0);
  model.spreads.assign(kMeasures, 0);
  for (size_t k = 0; k < kMeasures; ++k) {
    double sum = 0;
    for (const auto& x : measures) sum += x[k];
    const double mean = sum / static_cast<double>(n);
    double sq = 0;
    for (const auto& x : measures) sq += (x[k] - mean) * (x[k] - mean);
    model.means[k] = static_cast<float>(mean);
    model.spreads[k] = static_cast<float>(std::max(std::sqrt(sq / static_cast<double>(n)), kSpreadFloor[k]));
  }
  model.measured_on = n;

  double typical;
  if (n >= kHeldOutEvery) {
    // The user's own writing scored against a model that has not seen it.
    std::vector<const std::string*> held;
    VoiceModel rest;
    rest.means = model.means;
    rest.spreads = model.spreads;
    for (size_t i = 0; i < n; ++i) {
      if (i % kHeldOutEvery == 0 && held.size() < kHeldOutMax) {
        held.push_back(&samples[i]);
        continue;
      }
      add_into(rest.centroid, grams[i]);
      ++rest.measured_on;
    }
    rest.centroid_norm = static_cast<float>(norm_of(rest.centroid));
    typical = mean_score(rest, held);
  } else {
    std::vector<const std::string*> all;
    for (const auto& s : samples) all.push_back(&s);
    typical = mean_score(model, all);
  }
  model.typical_score = static_cast<float>(typical >= kTypicalFloor ? typical : kTypicalFloor);  // NaN too
  return model;
}

float VoiceModel::score(std::string_view text) const {
  const Trigrams f = char_trigrams(text);
  const double f_norm = norm_of(f);
  double cosine = 0;
  if (centroid_norm > 0 && f_norm > 0) {
    double dot = 0;
    for (const auto& [k, v] : f)
      if (auto it = centroid.find(k); it != centroid.end()) dot += static_cast<double>(v) * it->second;
    cosine = 0.5 * dot / (static_cast<double>(centroid_norm) * f_norm);
  }
  double style = 0;
  if (!means.empty()) {
    const auto x = style_measures(text);
    const size_t used = std::min({means.size(), x.size(), spreads.size()});
    double d = 0;
    for (size_t k = 0; k < used; ++k)
      d += std::min(std::fabs(static_cast<double>(x[k]) - means[k]) / spreads[k], kMaxDistance);
    d /= static_cast<double>(x.size());
    style = 0.5 * std::exp(-d / 1.5);
  }
  return static_cast<float>(cosine + style);
}

Percent match_percent(const VoiceModel& model, std::string_view text, const std::vector<std::string>& phrases) {
  if (model.measured_on < kMinSamples || text::trim(text).empty()) return std::nullopt;
  const double found = static_cast<double>(phrases_in(text, phrases).size());
  const double s = model.score(text);
  return to_percent(std::max(1 - 0.2 * found, 0.0) * std::min(s / model.typical_score, 1.0) * 100);
}

Percent score_text(const storage::Storage& store, const WritingContext& context, std::string_view text) {
  if (store.get_int_setting("your_voice_on", 1) == 0) return std::nullopt;
  const std::vector<std::string> samples = writing_samples(store, context);
  const VoiceModel model = VoiceModel::build(samples);
  const std::vector<std::string> phrases = stock_phrases(store, context, samples);
  if (!context.long_form) return match_percent(model, text, phrases);

  // A piece is judged line by line, each line weighted by its length.
  const std::vector<std::string> lines = sample_lines(text);
  if (model.measured_on < kMinSamples || lines.empty() || is_message_sized(text)) return std::nullopt;
  double weighted = 0, total = 0;
  for (const auto& line : lines) {
    const double c = static_cast<double>(text::char_count(line));
    weighted += c * std::min(static_cast<double>(model.score(line)) / model.typical_score, 1.0);
    total += c;
  }
  const double found = static_cast<double>(phrases_in(text, phrases).size());
  return to_percent(weighted / std::max(total, 1.0) * std::max(1 - 0.2 * found, 0.0) * 100);
}

std::optional<nlohmann::json> json_in_reply(std::string_view reply) {
  const size_t open = reply.find('{');
  const size_t close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto value = jsonx::parse_strict(reply.substr(open, close - open + 1));
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace your_voice
