#pragma once
// The hosted speaking path of the command bodies, until it arrives.
#include <string_view>

namespace shell {
class App;
}

namespace commands {
// placeholder: hands a text to the hosted voice; true when it took it.
bool speak_hosted(std::string_view text);
}  // namespace commands
