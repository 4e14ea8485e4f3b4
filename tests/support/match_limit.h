#pragma once
// Forces every regular-expression match to stop at a small limit while it
// lives, as a pathological text would at PCRE2's own limit.
#include <cstdint>

#include "core/regex.h"

namespace testsupport {

class MatchLimit {
 public:
  explicit MatchLimit(uint32_t limit = 1) { rx::set_match_limit_for_tests(limit); }
  ~MatchLimit() { rx::set_match_limit_for_tests(0); }
  MatchLimit(const MatchLimit&) = delete;
  MatchLimit& operator=(const MatchLimit&) = delete;
};

}  // namespace testsupport
