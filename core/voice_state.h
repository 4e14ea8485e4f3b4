#pragma once
// Marks the live voice conversation sets for the layers below it: the
// voice-busy stamp (when it last marked itself busy, epoch ms, 0 when it is
// not busy; background model work pauses for a while after it so it does
// not compete with the live voice) and whether the agent is speaking.
#include <atomic>
#include <cstdint>

namespace agent {

// Written with release ordering; readers load with acquire.
extern std::atomic<uint64_t> VOICE_BUSY_AT_MS;

// Busy: the stamp becomes now (0 when the clock reads before the epoch);
// not busy: 0.
void set_voice_busy(bool busy);

// The agent's voice is playing. Shared with the player, the microphone tap,
// the tool runner and the listener's barge-in.
extern std::atomic<bool> AGENT_SPEAKING;

}  // namespace agent
