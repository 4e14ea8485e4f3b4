#include "commands/placeholders_startup.h"

namespace commands {
// placeholder: the mode is not kept yet.
void apply_dictation_fn_mode(std::string_view) {}
}  // namespace commands
