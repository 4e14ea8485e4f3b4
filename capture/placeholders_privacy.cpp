#include "capture/placeholders_privacy.h"

namespace screen_look {

// placeholder: replaced by the screen-reading service; until then no window
// is found, so callers fall back to what was captured.
std::optional<Win> window_of_app() { return std::nullopt; }

// placeholder: replaced by the screen-reading service; until then every
// window is refused.
std::optional<std::string> window_refusal(const Win&) { return std::string("That window is one Nimbo never reads."); }

}  // namespace screen_look
