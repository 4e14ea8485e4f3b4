#pragma once
// A link of the app's own scheme brings the main window forward on the
// "today" view, whatever the link names.
#include <nlohmann/json.hpp>

namespace shell {
class App;
}

namespace voice {

// Whether the text is an absolute URL: a scheme, ":" and a non-empty rest
// without white space.
bool is_absolute_url(std::string_view text);

// The handler of "deep-link://new-url": the payload must be an array of
// absolute URLs (none included); anything else does nothing at all.
void deep_link_listener(shell::App& app, const nlohmann::json& payload);

}  // namespace voice
