// The hosted voice outside a conversation, and the hand-over to a running
// one.
#include "voice/speak_hosted.h"

#include <mutex>
#include <thread>

#include "core/fatal.h"
#include "meetings/voice_out.h"
#include "models/backend.h"
#include "voice/conversation_memory.h"
#include "voice/conversation_slot.h"
#include "voice/speak_chunks.h"

namespace voice_out {
namespace {

std::mutex g_mutex;
Player g_player;

void play(uint64_t generation, std::string text, std::string voice) {
  Player p;
  {
    std::lock_guard lock(g_mutex);
    p = g_player;
  }
  if (p) {
    p(generation, std::move(text), std::move(voice));
    return;
  }
  try {
    std::thread([generation, text = std::move(text), voice = std::move(voice)]() mutable {
      agent::speak_chunks(generation, std::move(text), std::move(voice));
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
}

}  // namespace

bool is_hosted_voice(std::string_view name) {
  for (const auto& [id, label] : aura_voices())
    if (id == name) return true;
  return false;
}

bool speak_hosted(std::string_view text, std::optional<std::string> voice) {
  if (!backend::session_token()) return false;
  std::string chosen;
  if (voice) {
    chosen = is_hosted_voice(*voice) ? *voice : aura_voice();
  } else {
    if (agent::conversation_active() && agent::inject_agent_message(text)) return true;
    chosen = aura_voice();
  }
  uint64_t generation = SPEECH_GENERATION.fetch_add(1) + 1;
  SPEECH_UNTIL_MS.store(0, std::memory_order_release);
  SPEECH_PENDING.store(true, std::memory_order_release);
  play(generation, std::string(text), std::move(chosen));
  return true;
}

void set_hosted_player(Player player) {
  std::lock_guard lock(g_mutex);
  g_player = std::move(player);
}

}  // namespace voice_out
