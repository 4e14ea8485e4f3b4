// The permission commands over the probes.
#include "commands/permissions.h"

#include "commands/config.h"
#include "platform/permissions.h"
#include "storage/storage.h"
#include "meetings/voice_out.h"

namespace commands {

namespace {
using StoragePtr = std::shared_ptr<storage::Storage>;
}  // namespace

std::string apple_notes_access(const storage::Storage& db) {
  std::string status = permissions::check_apple_notes();
  if (status != "unknown") {
    db.set_string_setting("apple_notes_access", status);
    return status;
  }
  return db.get_string_setting("apple_notes_access").value_or("not_determined");
}

void register_permissions(Registry& r) {
  r.add(
      "request_apple_notes_access", Exec::blocking,
      [](StoragePtr s) {
        if (!permissions::request_apple_notes() && permissions::check_apple_notes() == "denied")
          permissions::open_privacy_settings("automation");
        return apple_notes_access(*s);
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "check_apple_notes_access", Exec::blocking, [](StoragePtr s) { return apple_notes_access(*s); },
      state_param<storage::Storage>("storage"));
  r.add("allow_accessibility", Exec::blocking,
        [](shell::App*) { return permissions::request_accessibility(shell::AppConfig{}.identifier); }, app_param());
  r.add("check_accessibility", Exec::blocking, [] { return permissions::check_accessibility(); });
  r.add("allow_screen_recording", Exec::blocking, [] {
    // X11 has no prompt to show: the picture is either allowed or not.
    if (permissions::check_screen_recording()) return true;
    permissions::open_privacy_settings("screen");
    return false;
  });
  r.add("check_screen_recording", Exec::blocking, [] { return permissions::check_screen_recording(); });
  r.add("check_microphone", Exec::blocking, [] { return permissions::check_microphone(); });
  r.add("check_speech_recognition", Exec::blocking, [] { return permissions::check_speech_recognition(); });
  // The desktop asks no permission for these: granted is whether the
  // microphone or the on-device recogniser is there.
  r.add("request_microphone", Exec::blocking, [] { return permissions::check_microphone() == "authorized"; });
  r.add("request_speech_recognition", Exec::blocking,
        [] { return permissions::check_speech_recognition() == "authorized"; });
  r.add(
      "open_privacy_settings", Exec::blocking,
      [](std::string pane) { return permissions::open_privacy_settings(pane); }, arg<std::string>("pane"));
  r.add("stop_speaking", Exec::pool, [] { voice_out::stop(); });
}

}  // namespace commands
