#pragma once
// The check before a voice tool changes the calendar or sends mail: a model
// reads the conversation and either lets the action go or gives one short
// question to ask instead; a check that cannot be made lets nothing go. Also the small texts the tool runner words its
// results with, and its question to the shell about a window.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace agent {

// The current voice session's last n turns as "User: " / "Nimbo: " lines,
// or the recent spoken exchange when the session has none.
std::string conversation_so_far(const storage::Storage& store, size_t n);

// The model call, replaceable by tests: (system, user) -> reply text.
using CheckModel = std::function<Result<std::string>(std::string_view system, std::string_view user)>;
// None lets the action go ahead; a question is to be asked first. A check
// that cannot be made (nothing said yet, no reply, a model error, an answer
// that does not read as {"ok": true} or a "no" with its question) is the
// error, and the action must not go ahead on it.
Result<std::optional<std::string>> voice_check(std::string_view conversation, std::string_view action,
                                               const CheckModel& model = {});

std::string could_not_start_notes(std::string_view error);
std::string over_screen_note(std::string_view text);
// The string at that key, else empty.
std::string json_str_field(const nlohmann::json& object, std::string_view key);

// A window of the shell as a voice tool holds it.
struct WindowHandle {
  shell::App* app = nullptr;
  std::string label;
};
// Whether the window is shown (the Ask window open, say), asked of the shell
// on its main thread. False when the window is gone, the shell takes no more
// tasks or gives no answer within two seconds.
bool window_shown(WindowHandle window);

}  // namespace agent
