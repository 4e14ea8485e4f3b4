#pragma once
// Opening the pages of coding jobs (pull requests, cloud sessions) in the
// user's browser.
#include <array>
#include <string>
#include <string_view>

#include "core/result.h"

namespace coding {

// The only pages a coding job may open: any GitHub page and the coding
// services' own pages. Matched byte for byte at the start of the address.
inline constexpr std::array<std::string_view, 4> openable_prefixes = {
    "https://github.com/",
    "https://claude.ai/code",
    "https://chatgpt.com/codex",
    "https://cursor.com/",
};

// Whether `url` starts with one of the openable prefixes.
bool openable(std::string_view url);

// Opens `url` in the browser through xdg-open without waiting for it; fails
// for any other address, or with the system's text when xdg-open cannot be
// started.
Result<void> open_url(const std::string& url);

}  // namespace coding
