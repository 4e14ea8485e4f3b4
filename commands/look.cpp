// The look page's commands: where its card is, a picture of its scene,
// whether the scene drew, and closing the drawing.
#include "commands/look.h"

#include "commands/registry.h"
#include "core/log.h"
#include "capture/look.h"

namespace commands {

void register_look(Registry& r) {
  r.add(
      "look_card_rect", Exec::main,
      [](shell::App* app, double x, double y, double w, double h) { look::card_rect(*app, x, y, w, h); }, app_param(),
      arg<double>("x"), arg<double>("y"), arg<double>("w"), arg<double>("h"));
  r.add(
      "look_scene_snapshot", Exec::pool,
      [](std::string data, std::string code) { look::scene_snapshot(data, code); }, arg<std::string>("data"),
      arg<std::string>("code"));
  r.add(
      "look_scene_status", Exec::main,
      [](bool ok, std::string why) {
        vlog::raw(fmt::format("[look] scene {}{}", ok ? "drawn" : "failed: ", ok ? "" : why));
        look::state().scene_drawn.store(ok, std::memory_order_release);
      },
      arg<bool>("ok"), arg<std::string>("why"));
  r.add(
      "look_close", Exec::main,
      [](shell::App* app) {
        vlog::raw("[look] closed from the board");
        look::set_mode(*app);
      },
      app_param());
}

}  // namespace commands
