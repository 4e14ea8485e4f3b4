#include "voice/placeholders_startup.h"

#include "core/log.h"

namespace voice {
// placeholder: the link is not followed.
void on_deep_link(shell::App&, const nlohmann::json&) {}
}  // namespace voice

namespace dictate {
// placeholder: no dictation starts.
bool on_fn_held(shell::App&) { return false; }
void on_fn_released(shell::App&) {}
void on_dictation_key(shell::App&) {}
}  // namespace dictate

namespace vocab {
// placeholder: no pass.
void daily_pass(const storage::Storage&) {}
}  // namespace vocab
