#pragma once
// Command-surface services the start-up calls, until they arrive.
#include <string_view>

namespace commands {
// placeholder: the process-wide fn mode of the dictation key.
void apply_dictation_fn_mode(std::string_view mode);
}  // namespace commands
