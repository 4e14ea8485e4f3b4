#include "models/embeddings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"

namespace embeddings {
namespace {

bool is_letter(UChar32 c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool is_devanagari(UChar32 c) { return (c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF); }

// Word characters: letters, marks (Devanagari vowel signs) and digits.
bool is_word_char(UChar32 c) {
  if (is_letter(c)) return true;
  int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER;
}

// Adds a hashed feature with a sign taken from the hash, so collisions
// cancel out on average instead of piling up.
void add_feature(std::vector<float>& v, uint64_t seed, std::string_view kind, std::string_view feature, float weight) {
  vhash::SipHasher13 h;
  h.write_i64(static_cast<int64_t>(seed));
  h.write_str(kind);
  h.write_str(feature);
  uint64_t x = h.finish();
  size_t bucket = static_cast<size_t>(x % v.size());
  v[bucket] += (x >> 63) ? -weight : weight;
}

std::vector<std::string> words_of(std::string_view text) {
  std::string lower = text::to_lower(text);
  std::vector<std::string> words;
  std::string current;
  const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
  int32_t len = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c >= 0 && is_word_char(c)) {
      current.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Code-point boundaries of a word, padded with start and end marks.
std::vector<std::string_view> chars_of(const std::string& padded) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(padded.data());
  int32_t len = static_cast<int32_t>(padded.size());
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    out.push_back(std::string_view(padded).substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

Encoder make(std::string label, bool devanagari, uint64_t seed) {
  Encoder e{std::move(label), kDimension, devanagari, seed};
  return e;
}

}  // namespace

bool mostly_devanagari(std::string_view text) {
  size_t letters = 0, deva = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0 || !is_letter(c)) continue;
    ++letters;
    if (is_devanagari(c)) ++deva;
  }
  return letters > 0 && 5 * deva >= letters;
}

const Encoder& english_encoder() {
  static const Encoder e = [] {
    Encoder enc = make("english", false, 0x656e676c697368ULL);
    vlog::info("embeddings", "on-device encoder ready, dimension={}", enc.dimension);
    return enc;
  }();
  return e;
}

const Encoder* script_encoder(std::string_view script) {
  if (script != "deva") return nullptr;
  static const Encoder e = [] {
    Encoder enc = make("deva", true, 0x64657661ULL);
    vlog::info("embeddings", "{} encoder ready, dimension={}", enc.label, enc.dimension);
    return enc;
  }();
  return &e;
}

std::vector<float> embed_with(const Encoder& encoder, std::string_view text) {
  std::vector<float> sum(encoder.dimension, 0.0f);
  if (text::trim(text).empty()) return sum;
  auto words = words_of(text);
  if (words.empty()) return sum;
  std::vector<double> acc(encoder.dimension, 0.0);
  std::vector<float> token(encoder.dimension);
  for (size_t w = 0; w < words.size(); ++w) {
    std::fill(token.begin(), token.end(), 0.0f);
    const std::string& word = words[w];
    add_feature(token, encoder.seed, "w", word, 1.0f);
    std::string padded = "<" + word + ">";
    auto chars = chars_of(padded);
    for (size_t n = 3; n <= 4; ++n)
      for (size_t i = 0; i + n <= chars.size(); ++i) {
        std::string gram;
        for (size_t k = 0; k < n; ++k) gram.append(chars[i + k]);
        add_feature(token, encoder.seed, "g", gram, 0.5f);
      }
    // The neighbouring words give each token its context.
    if (w > 0) add_feature(token, encoder.seed, "p", words[w - 1] + " " + word, 0.5f);
    if (w + 1 < words.size()) add_feature(token, encoder.seed, "p", word + " " + words[w + 1], 0.5f);
    double norm = 0;
    for (float x : token) norm += static_cast<double>(x) * x;
    norm = std::sqrt(norm);
    if (norm == 0) norm = 1;
    for (size_t i = 0; i < token.size(); ++i) acc[i] += token[i] / norm;
  }
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = static_cast<float>(acc[i] / static_cast<double>(words.size()));
  return sum;
}

std::vector<float> embed(std::string_view text) {
  std::string kept = text::first_chars(text, kMaxChars);
  if (mostly_devanagari(kept))
    if (const Encoder* deva = script_encoder("deva")) return embed_with(*deva, kept);
  return embed_with(english_encoder(), kept);
}

}  // namespace embeddings
