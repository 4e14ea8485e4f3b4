// Summarising a noted meeting again, until the meeting summaries arrive.
#include "commands/placeholders_summary.h"

namespace commands {

// placeholder: no summary is written until meeting summaries land.
Result<std::string> summarise_meeting_inner(const storage::Storage&, std::string_view) {
  return std::unexpected(std::string("Meeting summaries are not available in this build yet."));
}

}  // namespace commands
