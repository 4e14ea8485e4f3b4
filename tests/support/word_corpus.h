#pragma once
// Deterministic made-up text for search fixtures and benchmarks: a small
// xorshift generator, pronounceable distinct words (a rank written in
// syllables) and a Zipf draw over ranks, so that a few words are in most
// texts and most words in few.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double unit() { return static_cast<double>(next() >> 11) / static_cast<double>(1ULL << 53); }
};

inline std::string syllable_word(size_t rank) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "pe", "da",
                                    "zu", "ri", "mo", "la", "fe", "go", "hu", "ji", "ba", "co"};
  std::string w;
  for (size_t n = rank + 20; n > 0; n /= 20) w += syllables[n % 20];
  return w;
}

class Zipf {
 public:
  Zipf(size_t n, double exponent) : cdf_(n) {
    double sum = 0;
    for (size_t k = 0; k < n; ++k) cdf_[k] = (sum += 1.0 / std::pow(static_cast<double>(k + 1), exponent));
    for (auto& c : cdf_) c /= sum;
  }
  size_t draw(Rng& rng) const {
    return std::min(cdf_.size() - 1,
                    static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), rng.unit()) - cdf_.begin()));
  }

 private:
  std::vector<double> cdf_;
};

}  // namespace testsupport
