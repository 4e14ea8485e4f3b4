#pragma once
// Launch at login: an XDG autostart entry for this program.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/xdg.h"

namespace autostart {

// ${XDG_CONFIG_HOME:-~/.config}/autostart/Quillet.desktop
std::filesystem::path entry_path();

// The Exec value that runs `program` with no arguments, quoted and escaped
// as desktop entries require; an error for a path that cannot be written.
Result<std::string> exec_line(std::string_view program);

// Writes (or rewrites) the entry for the running program.
Result<void> enable();

// Removes the entry; a missing entry is not an error.
Result<void> disable();

// Writes a desktop entry's `body` at `entry` through a temporary file renamed
// over it.
Result<void> write_entry(const std::filesystem::path& entry, const std::string& body);

}  // namespace autostart
