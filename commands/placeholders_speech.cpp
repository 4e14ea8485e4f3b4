#include "commands/placeholders_speech.h"

namespace commands {
// placeholder: no hosted voice takes the text, so it is spoken on device.
bool speak_hosted(std::string_view) { return false; }
}  // namespace commands
