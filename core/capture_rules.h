#pragma once
// Text rules of capture that the stores also apply: a page address's host,
// lines doubled by a reader, messaging views, and the system's own apps.
#include <string>
#include <string_view>

namespace capture {

std::string ascii_lower(std::string_view s);
// The lower-case host of an address ("https://www.Example.com:8/x" ->
// "example.com"); empty when there is none.
std::string host_of(std::string_view address);
std::string undouble(std::string_view text);
bool is_messaging_view(std::string_view text);
// The app is one of the system's own (or a Linux counterpart of one):
// never read, and left out of the portrait's app times.
bool is_system_app(std::string_view app_name);

}  // namespace capture
