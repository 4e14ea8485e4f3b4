#pragma once
// The journal writer: the day record rewritten by the model as the user's
// own diary entry, in Markdown.
#include <string>
#include <string_view>

#include "core/result.h"

namespace commands {

// The entry, or the sign-in sentence / the gateway's error (the caller then
// writes the raw record).
Result<std::string> write_journal_entry(std::string_view day_record);

}  // namespace commands
