#pragma once
// Whether this program is registered to start at login: its XDG autostart
// entry exists and is not switched off.
#include <filesystem>

#include "core/result.h"

namespace autostart {

// The entry at `entry`: false when it is missing, hidden ("Hidden=true")
// or disabled ("X-GNOME-Autostart-enabled=false"); an error when it cannot
// be read.
Result<bool> registered_at(const std::filesystem::path& entry);
// The same for the running user's entry.
Result<bool> registered();

}  // namespace autostart
