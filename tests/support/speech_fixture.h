#pragma once
// Spoken words for recognition tests: "go forward" at 16 kHz, 16-bit mono.
// A test that plays them to the recogniser takes its turn (speech_turn).
#include <fstream>
#include <iterator>
#include <string>

#include "support/user_lock.h"

namespace testsupport {

inline std::string speech_fixture(const char* name) {
  std::ifstream in(std::string(QUILLET_TESTS_DIR) + "/meetings/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The phrase said twice: the recogniser's cepstral mean settles on the
// first saying, so the second is the one a test can rely on.
inline std::string said_twice() { return speech_fixture("goforward.raw") + speech_fixture("goforward.raw"); }

}  // namespace testsupport
