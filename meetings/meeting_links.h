#pragma once
// The meeting links in a text, for preparing a loop that is a meeting.
#include <string>
#include <string_view>
#include <vector>

namespace meeting_prep {

// The white-space-separated words holding "://" or the Google Meet host;
// order kept.
std::vector<std::string> meeting_links(std::string_view text);

}  // namespace meeting_prep
