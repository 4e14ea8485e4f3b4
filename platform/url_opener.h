#pragma once
// Opening a page in the user's default browser: the program named by
// BROWSER when set, else xdg-open; the address is one argument, never
// shell text.
#include <functional>
#include <string>

#include "core/result.h"

namespace url_opener {

// Starts the browser without waiting for it; the system's text on failure.
Result<void> open(const std::string& url);

// Replaces how pages are opened (tests); empty restores the browser.
void set_opener(std::function<Result<void>(const std::string&)> opener);

}  // namespace url_opener
