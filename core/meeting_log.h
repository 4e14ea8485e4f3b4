#pragma once
// The meetings log, which the capture engine's call-window readers and the
// call notes both write.
#include <string_view>

namespace meeting_transcribe {

// "[meeting] {message}" on standard output and "{unix seconds} {message}"
// appended to meetings.log (0600, in the private log folder).
void log_meeting(std::string_view message);
// A line that carries what was said: the words themselves only when
// captured text may be logged, else their length.
void log_meeting_said(std::string_view prefix, std::string_view said);

}  // namespace meeting_transcribe
