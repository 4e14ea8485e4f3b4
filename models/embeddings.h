#pragma once
// Short texts turned into vectors on this machine, with no network: a
// deterministic encoder of hashed character n-grams and word pairs, mean
// pooled over the words. One encoder for most scripts and one for texts
// written largely in Devanagari.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embeddings {

struct Encoder {
  std::string label;        // "english" or "deva"
  uint32_t dimension = 0;
  bool devanagari = false;
  uint64_t seed = 0;        // keeps the two encoders' spaces apart
};

inline constexpr uint32_t kDimension = 512;
inline constexpr size_t kMaxChars = 1200;

// Never fails: blank text, or text without words, gives zeros.
std::vector<float> embed(std::string_view text);
const Encoder& english_encoder();
// Only "deva" (Devanagari) has an encoder.
const Encoder* script_encoder(std::string_view script);
std::vector<float> embed_with(const Encoder& encoder, std::string_view text);
// Whether embed() picks the Devanagari encoder for this (already cut) text.
bool mostly_devanagari(std::string_view text);

}  // namespace embeddings
