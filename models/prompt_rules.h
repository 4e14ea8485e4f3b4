#pragma once
// Rule lines that many prompts append after a blank line.
#include <string_view>

namespace prompt_rules {

inline constexpr std::string_view kNoDash =
    "Never write an em dash or an en dash in anything you produce: use a comma, a colon or a full stop instead. "
    "Words you copy from the text as a quote keep their exact characters.";

}  // namespace prompt_rules
