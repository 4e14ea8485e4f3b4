#include "google/placeholders_ask.h"

namespace actions {
// placeholder: no card list keeps the slots yet.
void set_session(std::optional<std::string>) {}
void set_user_text(std::optional<std::string>) {}
}  // namespace actions
