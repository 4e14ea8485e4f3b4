#pragma once
// Which home-feed source an app or site name belongs to. The home feed and
// the assistant's tools read the same answer.
#include <string>
#include <string_view>

namespace home {

// The source key of an app or site name ("calendar", "gmail", ...,
// "memory" for anything else).
std::string source_of(std::string_view app_or_site);

}  // namespace home
