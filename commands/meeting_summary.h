#pragma once
// The written summary of a noted call: the summarising step the commands
// share, and the job that writes it unasked once the call has ended.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

// The system prompt of purpose "meeting_summary".
extern const char* const kMeetingSummaryPrompt;

// The text without the characters at either end that are not a letter, a
// digit or "_".
std::string no_content_core(std::string_view text);

// The transcript with the other side ("Others: ", "[cloud, Others]",
// "Speaker 2: ") labelled by the first word of `name`; unchanged when the
// name is blank.
std::string name_the_other_side(std::string_view transcript, std::string_view name);

// Summarises the note (among the newest 200) and stores the summary; the
// summary, or why not as the user's sentence.
Result<std::string> summarise_meeting_inner(const storage::Storage& store, std::string_view id);

// The "summarise_meeting" job: waits (re-queued 60 s on, at most 5 times)
// while a side of a call is still being transcribed, then summarises. A
// note that is gone or already summarised is done; any other reason nothing
// was written fails the job with that sentence.
Result<void> summarise_meeting_job(shell::App* app, const storage::Storage& store, const nlohmann::json& payload);

}  // namespace commands
