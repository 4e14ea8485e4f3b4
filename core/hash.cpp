#include "core/hash.h"

#include <fmt/format.h>

namespace vhash {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

// The initial state is the constant "somepseudorandomlygeneratedbytes"
// xor the keys, which are zero.
SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL), v3_(0x7465646279746573ULL) {}

void SipHasher13::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  length_ += n;
  size_t i = 0;
  while (ntail_ != 0 && i < n) {
    tail_ |= static_cast<uint64_t>(p[i++]) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + k];
    compress(m);
  }
  for (; i < n; ++i) tail_ |= static_cast<uint64_t>(p[i]) << (8 * ntail_++);
}

void SipHasher13::write_u8(uint8_t byte) {
  char c = static_cast<char>(byte);
  write(std::string_view(&c, 1));
}

void SipHasher13::write_i64(int64_t value) {
  auto u = static_cast<uint64_t>(value);
  char buf[8];
  for (int k = 0; k < 8; ++k) buf[k] = static_cast<char>((u >> (8 * k)) & 0xff);
  write(std::string_view(buf, 8));
}

void SipHasher13::write_str(std::string_view text) {
  write(text);
  write_u8(0xff);
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13_for_tests(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

uint64_t siphash13_str(std::string_view text) {
  SipHasher13 h;
  h.write_str(text);
  return h.finish();
}

uint64_t fnv1a64(std::string_view bytes, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnv64Prime;
  }
  return h;
}


std::string hex16(uint64_t value) { return fmt::format("{:016x}", value); }

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace vhash
