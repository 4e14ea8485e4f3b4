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
// placeholder: forgetting one remembered item (its store's forget, index
// entries and the windows' notice); refuses until the command bodies land,
// so nothing is reported forgotten that was not.
Result<void> forget_item(shell::App& app, const storage::Storage& db, std::string_view kind, std::string_view id);

// placeholder: the process-wide fn mode of the dictation key.
void apply_dictation_fn_mode(std::string_view mode);
}  // namespace commands
