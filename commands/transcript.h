#pragma once
// Tidying a text the on-device recogniser heard into one clean sentence,
// with one model step; the raw text stands whenever that step cannot help.
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/result.h"

namespace commands {

// The system text of the clean-up step.
extern const std::string_view kCleanupPrompt;

// One model call (purpose "cleanup") with the user text "RAW TEXT: {raw}";
// the reply unchanged, or the sign-in sentence without a reasoning back end.
Result<std::string> clean_transcript_text(std::string_view raw);

// The text unchanged when it is blank or no reasoning back end exists;
// otherwise the trimmed reply of the clean-up step, or the text unchanged
// when that reply is blank or the step fails.
std::string clean_voice_transcript_blocking(std::string_view text);

void register_transcript(Registry& r);

}  // namespace commands
