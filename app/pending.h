#pragma once
// Calls into services that are being built on other branches right now.
// Each is a thin local stand-in, swapped for the real call when that work
// is merged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace storage {
class Storage;
}

namespace shell::pending {


// Capture.
// placeholder: capture::ax_debug_dump (capture).
void ax_debug_dump(App& app, const std::string& app_name);

}  // namespace shell::pending
