// The push-to-talk overlay and tour state.
#include "core/voice_overlay_state.h"

namespace overlay {
std::atomic<bool> OVERLAY_OPEN{false};
std::atomic<bool> HANDS_FREE{false};
std::atomic<uint64_t> TAP_GENERATION{0};
std::atomic<int64_t> OVERLAY_OPENED_AT{0};
}  // namespace overlay
namespace tour {
std::atomic<int64_t> STARTED_MS{0};
}
