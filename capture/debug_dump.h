#pragma once
// A developer's view of what the tree reader sees in one named app's
// windows, written on request at start-up.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atspi.h"

namespace capture {

void ax_debug_dump(ax::Accessibility& ax, std::string_view target);
void dump_window(ax::Accessibility& ax, std::string_view label, const ax::Element& window);

// The target named by the trigger file in the private log folder: only a
// regular file (not a link) owned by the user is honoured.
std::optional<std::string> debug_dump_target();

}  // namespace capture
