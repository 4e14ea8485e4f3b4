#pragma once
// The redaction as it was before the grammar (scrub_before.cpp), the
// baseline the bench times the current code against.
#include <string>
#include <string_view>
#include <vector>

namespace scrub_before {

struct Redacted {
  std::string text;
  std::vector<std::string> kinds;
  bool checked = true;
};
Redacted scrub(std::string_view text);
std::string scrub_outgoing(std::string_view text);

}  // namespace scrub_before
