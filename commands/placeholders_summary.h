#pragma once
// Summarising a noted meeting again, until the meeting summaries arrive.
#include <string>
#include <string_view>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {
// placeholder: fails with "Meeting summaries are not available in this
// build yet." until meeting summaries land.
Result<std::string> summarise_meeting_inner(const storage::Storage& store, std::string_view id);
}  // namespace commands
