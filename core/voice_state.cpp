// The voice conversation's marks that lower layers read.
#include "core/voice_state.h"

#include "core/clock.h"

namespace agent {

std::atomic<uint64_t> VOICE_BUSY_AT_MS{0};
std::atomic<bool> AGENT_SPEAKING{false};

void set_voice_busy(bool busy) {
  uint64_t stamp = 0;
  if (busy) {
    int64_t now = vclock::get().now_ms();
    stamp = now > 0 ? static_cast<uint64_t>(now) : 0;
  }
  VOICE_BUSY_AT_MS.store(stamp, std::memory_order_release);
}

}  // namespace agent
