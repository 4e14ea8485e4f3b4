// The relay socket's frames and their answers.
#include "relay/line_frames.h"

namespace line {

void handle_frame(shell::App&, std::string_view) {}
std::string imessage_text(std::string_view markdown) { return std::string(markdown); }
std::string coding_access(const storage::Storage&) { return {}; }
bool cli_installed(std::string_view) { return false; }

}  // namespace line
