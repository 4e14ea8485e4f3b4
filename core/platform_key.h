#pragma once
// The one reading of a platform word the drafts, the skills and the social
// store share.
#include <string>
#include <string_view>

namespace drafts {

// "linkedin" for linkedin in any letter case (trimmed), else "x".
std::string platform_key(std::string_view text);

}  // namespace drafts
