#include "voice/placeholders_startup.h"

#include "core/log.h"

namespace voice {
// placeholder: the link is not followed.
void on_deep_link(shell::App&, const nlohmann::json&) {}
}  // namespace voice

namespace voice_out {
// placeholder: the default voice.
std::string aura_voice() { return "aura-2-thalia-en"; }
}  // namespace voice_out

namespace wake {
// placeholder: no supervisor.
void supervise(shell::App&) {}
}  // namespace wake

namespace modifier_chord {
// placeholder: printed only; shortcuts.log comes with the chord.
void log(std::string_view line) { vlog::raw(line); }
}  // namespace modifier_chord

namespace vocab {
// placeholder: no pass.
void daily_pass(const storage::Storage&) {}
}  // namespace vocab
