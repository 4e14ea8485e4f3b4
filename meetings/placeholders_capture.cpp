#include "meetings/placeholders_capture.h"

#include "core/log.h"

namespace meeting_audio {

// placeholder: replaced by the meeting recorder.
std::optional<std::string> meeting_service(std::string_view, std::optional<std::string_view>) { return std::nullopt; }
// placeholder: replaced by the meeting recorder.
void watch_tick(shell::App&, std::string_view, const std::optional<std::string>&) {}

}  // namespace meeting_audio

namespace meeting_transcribe {

// placeholder: replaced by the meeting recorder, which also writes the file.
void log_meeting(std::string_view line) { vlog::raw(line); }

}  // namespace meeting_transcribe
