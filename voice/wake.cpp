// The wake-word supervisor.
#include "voice/wake.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/voice_overlay_state.h"
#include "meetings/meeting_audio.h"
#include "meetings/speech_state.h"
#include "meetings/voice_listener.h"
#include "storage/storage.h"
#include "voice/conversation_slot.h"

namespace wake {

bool enabled(const storage::Storage& db) { return db.get_string_setting("wake_word_enabled") == "true"; }

std::vector<std::string> phrases() {
  return {"hey nimbo", "hi nimbo", "hey vellory", "ok nimbo", "okay nimbo", "Nimbo", "Quillet", "Vellory"};
}

bool round(const Round& r) {
  if (r.setting() != "true") return false;
  if (r.listener_busy()) return false;
  if (r.overlay_open()) return false;
  if (r.conversation_active()) return false;
  if (r.speaking()) return false;
  if (r.conversation_active()) return false;  // asked again: it may have started meanwhile
  if (r.meeting_capturing()) return false;
  r.start_listening();
  return true;
}

void supervise(shell::App& app) {
  std::thread([&app] {
    Round r{
        [&app]() -> std::optional<std::string> {
          auto db = app.registry().try_state<storage::Storage>();
          return db ? db->get_string_setting("wake_word_enabled") : std::nullopt;
        },
        [&app] {
          auto listener = app.registry().try_state<speech::VoiceListener>();
          return listener && listener->mode().has_value();
        },
        [] { return overlay::OVERLAY_OPEN.load(std::memory_order_acquire); },
        [] { return agent::conversation_active(); },
        [] { return speech::is_speaking(); },
        [&app] {
          auto audio = app.registry().try_state<meeting_audio::MeetingAudio>();
          return audio && audio->listening();
        },
        [&app] {
          if (auto listener = app.registry().try_state<speech::VoiceListener>())
            listener->start_in(app, phrases(), speech::ListenMode::Wake);
        },
    };
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      try {
        round(r);
      } catch (const std::exception& e) {
        vlog::info("wake", "round failed: {}", e.what());
      }
    }
  }).detach();
}

}  // namespace wake
