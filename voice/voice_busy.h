#pragma once
// The voice-busy stamp: when the live voice conversation last marked itself
// busy (epoch ms), 0 when it is not busy. Background model work pauses for
// a while after it so it does not compete with the live voice.
#include <atomic>
#include <cstdint>

namespace agent {

// Written with release ordering; readers load with acquire.
extern std::atomic<uint64_t> VOICE_BUSY_AT_MS;

// Busy: the stamp becomes now (0 when the clock reads before the epoch);
// not busy: 0.
void set_voice_busy(bool busy);

}  // namespace agent
