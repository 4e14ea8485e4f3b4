#pragma once
// Dictation and voice services the start-up and housekeeping call, until
// that subsystem arrives.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace voice {
// placeholder: a deep link opens the main window on today's page.
void on_deep_link(shell::App& app, const nlohmann::json& payload);
}  // namespace voice

