#pragma once
// Process-wide state of the push-to-talk overlay and the feature tour, read
// by the voice agent's overlay closer and the wake supervisor. The windows
// layer writes it, so it sits below every reader.
#include <atomic>
#include <cstdint>

namespace overlay {
// The overlay was opened for a conversation; cleared only by its close.
extern std::atomic<bool> OVERLAY_OPEN;
// Opened by a tap: it listens without the key until the next tap.
extern std::atomic<bool> HANDS_FREE;
// Raised by every tap and every chord release; a delayed close carries the
// value it saw and does nothing once it moved on.
extern std::atomic<uint64_t> TAP_GENERATION;
// Epoch ms of the last opening; 0 after a close.
extern std::atomic<int64_t> OVERLAY_OPENED_AT;
}  // namespace overlay

namespace tour {
// Epoch ms when the on-screen feature tour started; 0 when none runs.
extern std::atomic<int64_t> STARTED_MS;
}  // namespace tour
