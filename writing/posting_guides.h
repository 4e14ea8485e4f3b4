#pragma once
// The two posting guides built into the program, one for X and one for
// LinkedIn: Markdown with front matter, loaded beside the writer's own
// skills when a post is drafted, reviewed or shown.
#include <array>
#include <string_view>

namespace drafts {

struct PostingGuide {
  std::string_view platform;  // the platform key, "x" or "linkedin"
  std::string_view text;      // the whole Markdown document
};

// X first, then LinkedIn.
const std::array<PostingGuide, 2>& posting_guides();
// The guide of a platform key; X's for any key but "linkedin".
std::string_view posting_guide(std::string_view platform);

}  // namespace drafts
