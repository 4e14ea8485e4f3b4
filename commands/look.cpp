// The look page's commands: where its card is, a picture of its scene,
// whether the scene drew, and closing the drawing.
#include "commands/look.h"

#include "commands/registry.h"
#include "look/look.h"

namespace commands {

void register_look(Registry& r) {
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
