#pragma once
// The commands the look page calls.
#include <string_view>

namespace commands {
class Registry;
// "[look] layer: " and the first 600 characters of the page's line.
void look_log(std::string_view text);
void register_look(Registry& r);
}  // namespace commands
