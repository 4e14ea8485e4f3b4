// The fingerprint of a text: a 64-bit simhash over its word counts, so that
// texts differing in a few words differ in a few bits. Word order, letter
// case and separators do not change it.
#include <array>
#include <string>

#include "core/hash.h"
#include "core/text.h"
#include "storage/mail/mail.h"

namespace storage {

uint64_t text_simhash(std::string_view text) {
  // Each bit is set where the words whose hash has it set outnumber the
  // others, every word counted as often as it occurs. Summing per
  // occurrence gives what summing counts per distinct word gives, without
  // a table of the words: every capture and every searched event is
  // fingerprinted, and pages run to thousands of words.
  std::array<int64_t, 64> ones{};
  int64_t words = 0;
  // Byte k of packed[j] counts the words with bit 8k + j set: eight adds a
  // word rather than sixty-four. A byte holds 255 before it is emptied.
  constexpr uint64_t kLowBits = 0x0101010101010101ULL;
  std::array<uint64_t, 8> packed{};
  int pending = 0;
  auto empty_packed = [&] {
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 8; ++k) ones[8 * k + j] += static_cast<int64_t>((packed[j] >> (8 * k)) & 0xff);
      packed[j] = 0;
    }
    pending = 0;
  };
  std::string lower;
  text::each_alnum_word(text, [&](std::string_view word) {
    // Length in bytes before lower-casing: one ASCII letter is no word, one
    // accented letter is.
    if (word.size() < 2) return;
    bool ascii = true;
    for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      lower.assign(word);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
      lower = text::to_lower(word);
    }
    const uint64_t h = vhash::siphash13_str(lower);
    for (int j = 0; j < 8; ++j) packed[j] += (h >> j) & kLowBits;
    if (++pending == 255) empty_packed();
    ++words;
  });
  empty_packed();
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i)
    if (2 * ones[i] - words > 0) out |= uint64_t{1} << i;
  return out;
}

}  // namespace storage
