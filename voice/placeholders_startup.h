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

namespace voice_out {
// placeholder: the hosted voice id used for speech.
std::string aura_voice();
}  // namespace voice_out

namespace wake {
// placeholder: starts the wake-word supervisor thread.
void supervise(shell::App& app);
}  // namespace wake

namespace modifier_chord {
// placeholder: prints a chord line (and, once built, appends it to
// shortcuts.log).
void log(std::string_view line);
}  // namespace modifier_chord

namespace vocab {
// placeholder: the day's vocabulary pass.
void daily_pass(const storage::Storage& db);
}  // namespace vocab
