#include "meetings/speech_state.h"

#include <atomic>
#include <cstdint>

#include "core/clock.h"
#include "core/voice_state.h"
#include "meetings/voice_out.h"

namespace speech {

namespace {
// When the program was last seen speaking (epoch ms); 0 at start.
std::atomic<int64_t> g_last_speaking_ms{0};
}  // namespace

bool is_speaking() { return agent::AGENT_SPEAKING.load() || voice_out::speaking(); }

bool spoke_recently() {
  const int64_t now = vclock::get().now_ms();
  if (is_speaking()) {
    g_last_speaking_ms = now;
    return true;
  }
  const int64_t last = g_last_speaking_ms.load();
  return last != 0 && now - last < 2000;
}

}  // namespace speech
