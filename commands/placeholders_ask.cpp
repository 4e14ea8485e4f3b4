#include "commands/placeholders_ask.h"

namespace commands {

// placeholder: no Google account is read yet.
GoogleRead read_google_for_ask(const storage::Storage&, const ask_plan::Plan&, std::string_view, int64_t) {
  return {};
}

// placeholder: nothing chosen yet.
Situation situation(const storage::Storage&) { return {}; }

}  // namespace commands
