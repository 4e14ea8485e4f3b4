#include "commands/placeholders_startup.h"

namespace commands {
// placeholder: the mode is not kept yet.
void apply_dictation_fn_mode(std::string_view) {}
}  // namespace commands

namespace commands {
Result<void> forget_item(shell::App&, const storage::Storage&, std::string_view kind, std::string_view) {
  return fail("forgetting a {} is not available in this build", kind);
}
}  // namespace commands
