#pragma once
// Text rules of capture that the stores also apply: a page address's host,
// lines doubled by a reader, and messaging views.
#include <string>
#include <string_view>

namespace capture {

std::string ascii_lower(std::string_view s);
// The lower-case host of an address ("https://www.Example.com:8/x" ->
// "example.com"); empty when there is none.
std::string host_of(std::string_view address);
std::string undouble(std::string_view text);
bool is_messaging_view(std::string_view text);

}  // namespace capture
