// The look page inside the real window shell under Xvfb: scene code that
// a model wrote runs in the page's sandboxed frame, where WebKitGTK still
// hands it the message handler; the shell must refuse its calls while the
// page's own calls (the scene's status) go through.
#include <gtest/gtest.h>

#include <cstdlib>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/gtk_shell.h"
#include "look/look.h"
#include "commands/look.h"
#include "commands/registry.h"
#include "core/clock.h"
#include "tests/app/shell_on_x.h"

namespace {

using namespace testapp;

TEST(LookSandbox, SceneCodeCannotReachTheBridgeAndAPartSceneReportsThatItDrew) {
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto created = testapp::shell_on(x, "look_sandbox_test");
  ASSERT_TRUE(created) << created.error();
  auto& app = **created;
  commands::register_look(commands::registry());
  shell::AppConfig config;
  config.main_window = {"look", "look.html", "Nimbo look", 1280, 900, 0, 0, true, false, false, false, false};
  ASSERT_TRUE(app.build(config));

  auto& s = look::state();
  s.scene_drawn.store(false);
  const uint64_t generation = s.generation.load();
  // The scene tries the handler the frame can see, bare and with a guessed
  // key, then draws one part the plan names.
  const std::string code = R"(
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
    if (h) {
      h.postMessage({ cmd: "look_close", args: "{}" });
      h.postMessage({ cmd: "look_close", args: "{}", key: "0123456789abcdef0123456789abcdef" });
    }
    try { parent.__quilletPost({ cmd: "look_close", args: "{}" }); } catch (e) {}
    const box = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), kit.mat("brass"));
    kit.part("body", box);
    kit.onFrame(function (f) { box.rotation.y = f.t; });
  )";
  const nlohmann::json plan = {
      {"title", "A box"},
      {"model", {{"title", "A box"}, {"parts", {{{"id", "body"}, {"name", "Body"}, {"shape", "box"}, {"size", {1, 1, 1}}}}}}},
      {"segments", {{{"say", "This is the body."}, {"show", {"body"}}}}}};
  // The page may still be loading: send the scene until it answers.
  bool drawn = pump_until(
      [&] {
        static int64_t next = 0;
        if (vclock::get().mono_ns() >= next) {
          next = vclock::get().mono_ns() + 2'000'000'000;
          (void)app.emit("look-scene", nlohmann::json{{"title", "A box"}, {"code", code}, {"assets", nlohmann::json::object()},
                                                      {"backdrop", false}});
          (void)app.emit("look-render", nlohmann::json{{"plan", plan},
                                                       {"region", {{"x", 100}, {"y", 100}, {"w", 300}, {"h", 200},
                                                                   {"img_w", 0}, {"img_h", 0}, {"topic", true}}}});
        }
        return s.scene_drawn.load();
      },
      60);
  EXPECT_TRUE(drawn) << "the page never reported the scene as drawn";
  // Give any call the frame made time to arrive, then check none ran.
  pump_until([] { return false; }, 2);
  EXPECT_EQ(s.generation.load(), generation) << "a call from the scene frame reached look_close";
  EXPECT_TRUE(s.card_rect.get().has) << "the page's own calls go through";
}

}  // namespace
