#pragma once
// Opening the pages of coding jobs (pull requests, cloud sessions) in the
// user's browser.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace coding {

// The only pages a coding job may open: any GitHub page and the coding
// services' own pages, from the endpoints table. Matched byte for byte at
// the start of the address.
std::vector<std::string> openable_prefixes();

// Whether `url` starts with one of the openable prefixes.
bool openable(std::string_view url);

// Opens `url` in the user's browser without waiting for it; fails for any
// other address, or with the system's text when no browser can be started.
Result<void> open_url(const std::string& url);

}  // namespace coding
