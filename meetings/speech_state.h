#pragma once
// Whether the program is speaking now, for the listener's barge-in and the
// answer reader's events.
namespace speech {

// The voice agent is speaking, or the on-device synthesizer is queued or
// playing (or has speech scheduled until a later time).
bool is_speaking();
// Speaking now, or within the last 2 s: words heard then may be the
// program's own voice coming back.
bool spoke_recently();

}  // namespace speech
