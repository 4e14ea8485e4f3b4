// The platform word.
#include "core/platform_key.h"

#include "core/text.h"

namespace drafts {

std::string platform_key(std::string_view text_in) {
  return text::to_lower(text::trim(text_in)) == "linkedin" ? "linkedin" : "x";
}

}  // namespace drafts
