// What the commands reach of the window shell, handed to them at start-up.
#include "app/folder_chooser.h"
#include "app/hotkeys.h"
#include "app/overlay.h"
#include "app/panels.h"
#include "app/service_hooks.h"
#include "app/setup_services.h"
#include "app/signin.h"
#include "commands/shell_hooks.h"

namespace app_hooks {

void set_shell_hooks() {
  commands::set_shell_hooks({
      .overlay_hotkey_fired = overlay::overlay_hotkey_fired,
      .close_overlay = overlay::close_by_label,
      .present_overlay_if_open = overlay::present_if_open,
      .present_overlay = overlay::present,
      .resize_overlay = overlay::resize,
      .announce_circled_area = agent::announce_circled_area,
      .chime = [] { voice_out::chime(); },
      .place_sticky = panels::place_sticky,
      .place_card = panels::place_card,
      .resize_sticky = panels::resize_sticky,
      .open_popover = panels::open_popover,
      .show_main_window = dock::show_main_window,
      .overlay_hotkey = shell::overlay_hotkey,
      .apply_overlay_hotkey = shell::apply_overlay_hotkey,
      .apply_dictation_key = shell::apply_dictation_key,
      .retake_free_keys = shell::retake_free_keys,
      .key_states = shell::key_states,
      .sign_in_with_google = [](shell::App& app, std::shared_ptr<storage::Storage> db) -> Result<jsonx::ordered_json> {
        auto signed_in = signin::sign_in_with_google(app, std::move(db));
        if (!signed_in) return fail("{}", signed_in.error());
        return signin::to_json(*signed_in);
      },
      .feature_hooks = shell::feature_hooks,
      .choose_folder = shell::choose_folder,
  });
}

}  // namespace app_hooks
