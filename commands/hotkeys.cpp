// The hotkey and dictation key commands.
#include "commands/hotkeys.h"

#include <fmt/format.h>

#include "platform/autostart.h"
#include "platform/autostart_state.h"
#include "commands/shell_hooks.h"
#include "commands/setting_pair.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "meetings/notch_island.h"
#include "core/text.h"
#include "storage/storage.h"
#include "voice/modifier_chord.h"
#include "voice/dictate.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;

std::string normal_fn_mode(std::string_view mode) {
  if (mode == "tap" || mode == "off") return std::string(mode);
  return "hold";
}

std::string normal_ask_mode(std::string_view mode) { return mode == "hold" ? "hold" : "tap_or_hold"; }

}  // namespace

std::string set_notch_mode_body(shell::App& app, const storage::Storage& db, std::string_view mode) {
  const std::string kept = mode == "off" || mode == "floating" || mode == "auto" ? std::string(mode) : "auto";
  try {
    db.set_string_setting("notch_mode", kept);
  } catch (const std::exception& e) {
    vlog::info("notch", "could not store the mode: {}", e.what());
  }
  vlog::info("notch", "mode -> {}", kept);
  notch::relayout(app);
  return kept;
}

void set_notch_hit_rect_body(shell::App& app, double x, double y, double width, double height) {
  notch::set_hit_rect(x, y, width, height);
  (void)app.post_main([&app, bottom = y + height + 16] {
    notch::grow_canvas(app, bottom);
    notch::fit_drawn_area(app);
    notch::emit_pointer(app);
    notch::update_pointer_watch(app);
  });
}

Result<bool> set_launch_at_login_body(const storage::Storage& db, bool enabled) {
  TRY(enabled ? autostart::enable() : autostart::disable());
  // From now on start-up leaves the user's choice alone.
  db.set_string_setting("autostart_setup_done", "1");
  return autostart::registered().value_or(enabled);
}

void apply_dictation_fn_mode(std::string_view mode) {
  const auto m = modifier_chord::fn_mode_of(mode);
  modifier_chord::set_fn_mode(m);
  modifier_chord::log(fmt::format("[chord] fn for dictation: {}", modifier_chord::fn_mode_word(m)));
}

std::vector<std::string> dictation_keys_of(const std::string& text) {
  std::vector<std::string> keys;
  auto parsed = jsonx::parse_strict(text);
  if (!parsed || !parsed->is_array()) return keys;
  for (const auto& k : *parsed) {
    if (!k.is_string()) return {};
    keys.push_back(k.get<std::string>());
  }
  return keys;
}

void register_hotkeys(Registry& r) {
  r.add(
      "set_notch_mode", Exec::main,
      [](shell::App* app, StoragePtr db, std::string mode) { return set_notch_mode_body(*app, *db, mode); },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("mode"));
  r.add(
      "get_notch_mode", Exec::main, [](StoragePtr db) { return notch::mode(*db); },
      state_param<storage::Storage>("storage"));
  r.add("get_notch_layout", Exec::main, [] {
    // Read back in the record's own key order, as the "notch-layout" event sends it.
    auto layout = jsonx::parse_strict_ordered(notch::layout_json(notch::layout()));
    return layout ? *layout : jsonx::ordered_json(nullptr);
  });
  r.add(
      "set_notch_hit_rect", Exec::main,
      [](shell::App* app, double x, double y, double width, double height) {
        set_notch_hit_rect_body(*app, x, y, width, height);
      },
      app_param(), arg<double>("x"), arg<double>("y"), arg<double>("width"), arg<double>("height"));
  r.add(
      "set_launch_at_login", Exec::main,
      [](shell::App* app, bool enabled) -> Result<bool> {
        auto db = TRY(app->state<storage::Storage>());
        return set_launch_at_login_body(*db, enabled);
      },
      app_param(), arg<bool>("enabled"));
  r.add(
      "set_overlay_hotkey", Exec::pool,
      [](shell::App* app, StoragePtr s, std::string chord) -> Result<std::string> {
        if (auto applied = shell_hooks().apply_overlay_hotkey(*app, chord); !applied) return fail(applied.error());
        std::string key = text::to_lower(text::trim(chord));
        s->set_string_setting("overlay_hotkey", key.empty() ? "__none__" : key);
        return shell_hooks().overlay_hotkey();
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("chord"));
  r.add("get_overlay_hotkey", Exec::pool, [] { return shell_hooks().overlay_hotkey(); });
  // For Settings: each global shortcut in force and whether this program
  // holds it, with the reason when another program does.
  r.add(
      "shortcut_states", Exec::pool,
      [](shell::App* app) {
        // A key another program let go of since is taken now.
        shell_hooks().retake_free_keys(*app);
        json out = json::array();
        for (const auto& k : shell_hooks().key_states(*app))
          out.push_back({{"problem", k.problem}, {"shortcut", k.shortcut}, {"taken", k.taken}, {"use", k.use}});
        return out;
      },
      app_param());
  r.add(
      "set_dictation_key", Exec::pool,
      [](shell::App* app, StoragePtr s, std::vector<std::string> keys) -> Result<std::vector<std::string>> {
        auto now = shell_hooks().apply_dictation_key(*app, keys);
        if (!now) return fail(now.error());
        const bool fn = *now == std::vector<std::string>{"fn"};
        std::string stored = "[]";
        if (!fn) {
          try {
            stored = json(*now).dump();
          } catch (const json::exception&) {
            stored = "[]";
          }
        }
        s->set_string_setting("dictation_key", stored);
        return *now;
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::vector<std::string>>("keys"));
  r.add(
      "get_dictation_key", Exec::pool,
      [](StoragePtr s) {
        auto keys = dictation_keys_of(s->get_string_setting("dictation_key").value_or("[]"));
        if (keys.empty()) keys = {"fn"};
        return keys;
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "set_tap_chord", Exec::pool,
      [](StoragePtr s, bool enabled) {
        s->set_bool_setting("tap_cmd_opt", enabled);
        modifier_chord::chord_on = enabled;
        modifier_chord::log(fmt::format("[chord] tap Super+Alt is {}", enabled ? "on" : "off"));
        return enabled;
      },
      state_param<storage::Storage>("storage"), arg<bool>("enabled"));
  add_bool_setting_getter(r, "get_tap_chord", "tap_cmd_opt", true);
  // No system setting here gives the fn key a meaning of its own, so there
  // is nothing to conflict with.
  r.add("get_fn_key_conflict", Exec::pool, [] { return false; });
  r.add(
      "set_dictation_fn_mode", Exec::pool,
      [](StoragePtr s, std::string mode) {
        std::string m = normal_fn_mode(mode);
        s->set_string_setting("dictation_fn_mode", m);
        apply_dictation_fn_mode(m);
        return m;
      },
      state_param<storage::Storage>("storage"), arg<std::string>("mode"));
  r.add(
      "get_dictation_fn_mode", Exec::pool,
      [](StoragePtr s) { return normal_fn_mode(s->get_string_setting("dictation_fn_mode").value_or("hold")); },
      state_param<storage::Storage>("storage"));
  r.add(
      "set_ask_key_mode", Exec::pool,
      [](StoragePtr s, std::string mode) {
        std::string m = normal_ask_mode(mode);
        s->set_string_setting("ask_key_mode", m);
        modifier_chord::tap_asks = m == "tap_or_hold";
        modifier_chord::log(
            fmt::format("[chord] Super+Alt tap {}", m == "tap_or_hold" ? "asks" : "does nothing (hold only)"));
        return m;
      },
      state_param<storage::Storage>("storage"), arg<std::string>("mode"));
  r.add(
      "get_ask_key_mode", Exec::pool,
      [](StoragePtr s) { return normal_ask_mode(s->get_string_setting("ask_key_mode").value_or("tap_or_hold")); },
      state_param<storage::Storage>("storage"));
  r.add("toggle_dictation", Exec::pool, [](shell::App* app) { dictate::on_dictation_key(*app); }, app_param());
}

}  // namespace commands
