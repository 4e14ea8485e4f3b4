// The journal writer: one model call that turns the day record into the
// user's own diary entry.
#include "commands/journal.h"

#include "models/openai.h"

namespace commands {
namespace {

constexpr std::string_view kJournalPrompt =
    "You are writing the reader's own journal entry for today, from a record of what happened on their machine.\n"
    "\n"
    "Write it as a person would write their own diary at the end of a day: past tense, first person, specific. "
    "Not a status report, not a summary of a summary.\n"
    "\n"
    "STRUCTURE, in Markdown:\n"
    "## What you got done -- only if something actually closed\n"
    "## What came in -- what people asked of you, who asked\n"
    "## Conversations -- meetings and threads that mattered, and what was decided\n"
    "## Still open -- what is carrying into tomorrow, most pressing first\n"
    "\n"
    "Skip any heading with nothing real under it. A short entry is honest; padding one is not.\n"
    "\n"
    "RULES:\n"
    "- Name people and specifics: \"Priya asked for the revised proposal\" beats \"a colleague made a request\".\n"
    "- Group related things into one sentence rather than repeating a list you were given.\n"
    "- Where a task closed by itself, say what settled it -- that is the part worth remembering.\n"
    "- Never invent. If the record is thin, write a thin entry and say the day was quiet.\n"
    "- No preamble, no sign-off, no \"Here is your journal\". Start at the first heading.\n"
    "- Do not mention this app, models, tokens, or how any of it was gathered.\n"
    "\n"
    "Open with one italic line -- a single sentence that captures the shape of the day -- then the headings.";

}  // namespace

Result<std::string> write_journal_entry(std::string_view day_record) {
  return openai::require_reasoning_backend(kJournalPrompt, day_record, std::nullopt, "journal");
}

}  // namespace commands
