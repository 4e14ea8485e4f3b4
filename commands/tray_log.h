#pragma once
// tray.log: the diagnostic log of the tray menu and the popover, beside the
// other logs, one "{ms} [front: {app}] {text}" line per entry.
#include <string>
#include <string_view>

namespace dock {

// Prints the text on standard output and appends it to tray.log with the
// wall-clock milliseconds and the name of the app in front. A log that
// cannot be opened only loses the file line.
void tray_log(std::string_view text);

// The file tray_log appends to.
std::string tray_log_path();

}  // namespace dock
