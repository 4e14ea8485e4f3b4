#pragma once
// Process-wide state of the push-to-talk overlay and the feature tour, read
// by the voice agent's overlay closer. The windows layer writes it, so it
// sits below every reader.
#include <atomic>
#include <cstdint>

namespace ptt {
// Raised by one by every chord release that starts an overlay closer.
extern std::atomic<uint64_t> GENERATION;
}  // namespace ptt

namespace overlay {
// The overlay started a voice session and has not been hidden since.
extern std::atomic<bool> VOICE_OPEN;
}  // namespace overlay

namespace tour {
// Epoch ms when the on-screen feature tour started; 0 when none runs.
extern std::atomic<int64_t> STARTED_MS;
}  // namespace tour
