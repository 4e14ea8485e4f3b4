// The look page's commands: its log lines, a question about a part of its
// 3D model, the area the user circled, where its card is, a picture of its
// scene, whether the scene drew, and closing the drawing.
#include "commands/look.h"

#include <fmt/format.h>

#include "commands/shell_hooks.h"
#include "commands/registry.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"

namespace commands {

namespace {

constexpr size_t kLogChars = 600;

}  // namespace

void look_log(std::string_view text) { vlog::print("look", "layer: " + text::first_chars(text, kLogChars)); }

void register_look(Registry& r) {
  r.add("look_log", Exec::pool, [](std::string text) { look_log(text); }, arg<std::string>("text"));
  r.add(
      "look_ask_part", Exec::pool,
      [](shell::App* app, std::string window, std::string part, std::string model) {
        // The scene frame runs a model's code, which can post part clicks
        // of its own: each question needs a press of the user's.
        if (!app->take_user_press(window)) {
          vlog::info("look", "a part was asked about with no press of the user's: not asked");
          return;
        }
        vlog::info("look", "asked about the {} of the {}", part, model);
        (void)look::answer_look(
            *app, fmt::format("Tell me about the {} of the {}: what it is, what it does, and how it works with the "
                              "parts around it. Keep the 3D model and light up this part.",
                              part, model));
      },
      app_param(), window_param(), arg<std::string>("part"), arg<std::string>("model"));
  r.add(
      "look_circled", Exec::pool,
      [](shell::App* app, double x, double y, double w, double h) -> Result<std::string> {
        // The page gets the app's name or the capture's short reason as it
        // is; the explanation starts when the question reaches the look tool.
        auto app_name = TRY(look::capture_area(*app, x, y, w, h));
        (void)shell_hooks().announce_circled_area(app_name);
        return app_name;
      },
      app_param(), arg<double>("x"), arg<double>("y"), arg<double>("w"), arg<double>("h"));
  r.add(
      "look_card_rect", Exec::pool,
      [](shell::App* app, double x, double y, double w, double h) { look::card_rect(*app, x, y, w, h); }, app_param(),
      arg<double>("x"), arg<double>("y"), arg<double>("w"), arg<double>("h"));
  r.add(
      "look_scene_snapshot", Exec::pool,
      [](std::string data, std::string code) { look::scene_snapshot(data, code); }, arg<std::string>("data"),
      arg<std::string>("code"));
  r.add(
      "look_scene_status", Exec::pool,
      [](bool ok, std::string why) { look::scene_status(ok, why); }, arg<bool>("ok"), arg<std::string>("why"));
  r.add(
      "look_close", Exec::pool,
      [](shell::App* app) { look::close_from_board(*app); }, app_param());
}

}  // namespace commands
