// The episode builder's window: shorter in economy mode, so fewer sessions
// go to the model at once.
#include "jobs/lookback.h"

#include "core/clock.h"
#include "models/openai.h"

namespace episodes {

int64_t lookback_start() {
  const int64_t now = vclock::get().now_ms();
  return now - (openai::economy() ? 172'800'000 : 432'000'000);
}

}  // namespace episodes
