#pragma once
// A title and its text, each trimmed of white space at both ends: the one
// form the title-and-body pairs of the e-mail action, the voice tools and
// the writing helpers take.
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"

namespace agent {

inline std::pair<std::string, std::string> trimmed_pair(std::string_view title, std::string_view text) {
  return {text::trim(title), text::trim(text)};
}

}  // namespace agent
