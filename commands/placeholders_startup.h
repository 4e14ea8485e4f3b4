#pragma once
// Command-surface services the start-up calls, until they arrive.
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {
// placeholder: the process-wide fn mode of the dictation key.
void apply_dictation_fn_mode(std::string_view mode);
}  // namespace commands
