#pragma once
// The journal writer that turns the day record into the user's diary entry.
#include <string>
#include <string_view>

#include "core/result.h"

namespace commands {

// placeholder: fails with a sentence until the journal writer lands, so the
// raw record is written instead.
Result<std::string> write_journal_entry(std::string_view day_record);

}  // namespace commands
