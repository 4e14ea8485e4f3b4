// The push-to-talk overlay and tour state.
#include "core/voice_overlay_state.h"

namespace ptt {
std::atomic<uint64_t> GENERATION{0};
}
namespace overlay {
std::atomic<bool> VOICE_OPEN{false};
}
namespace tour {
std::atomic<int64_t> STARTED_MS{0};
}
