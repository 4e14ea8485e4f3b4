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

namespace dictate {
// placeholder: starts a dictation unless one runs; true when one started.
bool on_fn_held(shell::App& app);
// placeholder: finishes the held dictation.
void on_fn_released(shell::App& app);
// placeholder: starts or stops a dictation.
void on_dictation_key(shell::App& app);
}  // namespace dictate

namespace vocab {
// placeholder: the day's vocabulary pass.
void daily_pass(const storage::Storage& db);
}  // namespace vocab
