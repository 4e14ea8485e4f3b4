#pragma once
// Small shared pieces of the capture code: cleaning text read from other
// apps, log previews, the front app's name and developer trace lines.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "core/capture_rules.h"

namespace ax {
class Accessibility;
}

namespace capture {

// ASCII lower-casing (the class tables are compared this way).

// Drops invisible, private-use and control characters (and U+FFFC, which
// AT-SPI puts where an embedded object sits), turns every other white space
// into one space and every run of line breaks into one "\n", and trims.
std::string clean_text(std::string_view text);

// The first six non-blank lines, each cut to 140 characters.
std::vector<std::string> line_previews(std::string_view text);

// The cleaned name of the app in front, if it has one.
std::optional<std::string> frontmost_app_name(ax::Accessibility& ax);

// The debug dump file and its trigger file, both in the user's private log
// folder.
std::filesystem::path debug_dump_file();
std::filesystem::path debug_dump_trigger_file();

// Prints the line and appends it to the debug dump file. Never fails.
void debug_dump_line(std::string_view line);

}  // namespace capture
