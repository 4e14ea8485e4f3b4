// The journal writer, until it lands.
#include "commands/placeholders_journal.h"

namespace commands {

// placeholder: no journal writer in this build yet.
Result<std::string> write_journal_entry(std::string_view) {
  return std::unexpected(std::string("The journal writer is not available in this build yet."));
}

}  // namespace commands
