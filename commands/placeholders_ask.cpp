#include "commands/placeholders_ask.h"

namespace commands {

// placeholder: nothing chosen yet.
Situation situation(const storage::Storage&) { return {}; }

}  // namespace commands
