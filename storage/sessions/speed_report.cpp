// The speed report with the voice turns of the store.
#include "storage/sessions/sessions.h"

#include "storage/storage.h"

namespace speed {

std::string report(const storage::Storage& store, int64_t now_ms) {
  std::vector<VoiceTurn> turns;
  for (const auto& [at, wait] : storage::voice_reply_waits(store, now_ms - kWindowMs, now_ms)) turns.push_back({at, wait});
  return report_with_voice(turns, now_ms);
}

}  // namespace speed
