#pragma once
// The local video editor's connection: the access token in the keyring,
// whether its automation server answers, the status the connections page
// shows, and connecting with a token the user pasted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace edits {

// The keyring item that holds the editor's access token.
inline constexpr std::string_view kTokenItem = "edits-token";

// What edits_status answers, members in this order.
struct EditsStatus {
  bool connected = false;
  bool running = false;
  bool server = false;
  bool auto_open = true;
  std::string clips_dir;
  std::string exports_dir;
  std::optional<std::string> screen;
  std::optional<int64_t> tools;
  std::optional<std::string> trouble;
};
nlohmann::ordered_json to_json(const EditsStatus& s);

// What connect_edits answers: the start of the editor's state text.
struct Connected {
  std::string screen;
};
nlohmann::ordered_json to_json(const Connected& c);

// A token item is stored (even an empty one).
bool connected();
// Whether the editor may be opened by itself: edits_auto_open absent or "on".
bool auto_open(const storage::Storage& db);
void set_auto_open(const storage::Storage& db, bool on);
// One connection attempt to the automation server (400 ms), closed at once.
bool server_up();
// There is no editor app to start on this system: one probe.
bool launch_and_wait();
// There is no editor app to bring forward here: does nothing.
void open_app();
// Never fails; never opens the editor.
EditsStatus status(const storage::Storage& db);
// Checks the token's form, stores it and tests it with the editor's
// appState tool; a failed test leaves no token behind.
Result<Connected> connect(std::string_view token);
// Removes the token; a missing item is not an error.
void disconnect();

}  // namespace edits
