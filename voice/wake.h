#pragma once
// The spoken wake word: the setting, the phrases, and the supervisor that
// keeps the listener listening for them whenever the microphone and the
// voice are free.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace wake {

// The setting `wake_word_enabled` is exactly "true".
bool enabled(const storage::Storage& db);
// "hey nimbo", ... "Vellory": the recognition hints of the wake listening.
std::vector<std::string> phrases();

// What one round of the supervisor reads and does.
struct Round {
  std::function<std::optional<std::string>()> setting;
  std::function<bool()> listener_busy;
  std::function<bool()> overlay_open;
  std::function<bool()> conversation_active;
  std::function<bool()> speaking;
  std::function<bool()> meeting_capturing;
  std::function<void()> start_listening;
};
// Starts the wake listening when everything is free; true when it did.
bool round(const Round& r);

// Starts the supervisor thread (a round every 2 s for the life of the
// process) and returns at once.
void supervise(shell::App& app);

}  // namespace wake
