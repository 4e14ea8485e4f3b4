#include "voice/placeholders_startup.h"

#include "core/log.h"

namespace voice {
// placeholder: the link is not followed.
void on_deep_link(shell::App&, const nlohmann::json&) {}
}  // namespace voice

