#pragma once
// Stable 64-bit hashes. Their values are stored (content hashes, cache
// keys, ids), so they must never change.
#include <cstdint>
#include <string>
#include <string_view>

namespace vhash {

// SipHash-1-3 with both keys zero: one compression round per 8-byte block,
// three finalisation rounds. Fed incrementally; the result depends only on
// the bytes written, not on how they were split.
class SipHasher13 {
 public:
  SipHasher13();
  void write(std::string_view bytes);
  void write_u8(uint8_t byte);
  // 8 bytes, little-endian.
  void write_i64(int64_t value);
  // The bytes of the text, then one byte 0xFF (how text is hashed so that
  // "ab","c" and "a","bc" differ).
  void write_str(std::string_view text);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // pending bytes, little-endian
  size_t ntail_ = 0;     // how many of them
  uint64_t length_ = 0;  // all bytes written
};

// SipHash-1-3 (zero keys) of exactly these bytes.
uint64_t siphash13_for_tests(std::string_view bytes);
// SipHash-1-3 (zero keys) of the text's bytes followed by one byte 0xFF.
uint64_t siphash13_str(std::string_view text);

// FNV-1a. The 64-bit form takes another starting value for ids that use one.
constexpr uint64_t kFnv64OffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnv64Prime = 0x100000001b3ULL;
uint64_t fnv1a64(std::string_view bytes, uint64_t basis = kFnv64OffsetBasis);

// Exactly 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(uint64_t value);
// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);

}  // namespace vhash
