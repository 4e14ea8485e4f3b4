// The fingerprint of a text: a 64-bit simhash over its word counts, so that
// texts differing in a few words differ in a few bits. Word order, letter
// case and separators do not change it.
#include <array>
#include <map>

#include "core/hash.h"
#include "core/text.h"
#include "storage/mail/mail.h"

namespace storage {

uint64_t text_simhash(std::string_view text) {
  std::map<std::string, int64_t> counts;
  for (const auto& word : text::alnum_words(text)) {
    // Length in bytes before lower-casing: one ASCII letter is no word, one
    // accented letter is.
    if (word.size() < 2) continue;
    ++counts[text::to_lower(word)];
  }
  std::array<int64_t, 64> tally{};
  for (const auto& [word, n] : counts) {
    const uint64_t h = vhash::siphash13_str(word);
    for (int i = 0; i < 64; ++i) tally[i] += ((h >> i) & 1) ? n : -n;
  }
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i)
    if (tally[i] > 0) out |= uint64_t{1} << i;
  return out;
}

}  // namespace storage
