#pragma once
// Which processes are recording from a microphone right now, from the
// sound server's list of recording streams (PulseAudio or PipeWire's
// PulseAudio service).
#include <optional>
#include <vector>

namespace pulse {

// The process ids of the open recording streams (monitor streams of
// playback devices excluded); none when the sound server cannot be asked
// within a second.
std::optional<std::vector<int>> recording_pids();

// Whether the sound server has a source that is not the monitor of a
// playback device (a microphone); false when it cannot be asked.
bool has_microphone();

}  // namespace pulse
