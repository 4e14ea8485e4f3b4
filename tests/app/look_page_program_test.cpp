// The look page of the real program in headless Chromium over the headless
// transport (tests/node/drive_look.mjs): its sandboxed scene frame, which
// the page's strict cookie never reaches and whose origin the browser names
// "null", loads its scripts through an address of its own and draws a
// scene, and that address opens the scene frame's files and nothing else;
// a loop too small drawn on its card is said so.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;

TEST(LookPage, TheSceneFrameLoadsItsScriptsOverTheHeadlessTransportAndDraws) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, backend_env(backend));
  testapp::PageDriver page(home, app);
  const char* shots = std::getenv("LOOK_SHOTS");
  const json seen =
      page.run_driver("drive_look.mjs", shots ? " '" + std::string(shots) + "/look-headless.png'" : std::string());
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["refused"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["status"], (json{{"type", "status"}, {"n", 1}, {"ok", true}, {"why", ""}})) << seen.dump(2);
  EXPECT_EQ(seen["smallLoop"], "That circle is too small: draw a bigger one around what you mean.") << seen.dump(2);
  EXPECT_EQ(app.output().find("circled on the board"), std::string::npos) << "a loop too small is not sent";
  ASSERT_TRUE(seen["frameUrl"].is_string()) << seen.dump(2);
  const std::string frame_url = seen["frameUrl"];
  ASSERT_TRUE(frame_url.starts_with("/frame/") && frame_url.ends_with("/look-scene.html")) << frame_url;
  const std::string frame = frame_url.substr(0, frame_url.size() - std::string("/look-scene.html").size());
  EXPECT_NE(app.wait_for(R"((\[look\] scene drawn)\n)"), "");

  // The frame's address opens the frame's three files, without the cookie,
  // and nothing else; every other road stays as strict as it was.
  const uint16_t port = static_cast<uint16_t>(std::stoi(page.base.substr(page.base.rfind(':') + 1)));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string wrong = frame;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, std::string>> none;
  struct Case {
    const char* what;
    http::verb method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"the scene kit", http::verb::get, frame + "/look-kit.js", none, 200},
      {"three.js", http::verb::get, frame + "/vendor/three.js", none, 200},
      {"the frame itself", http::verb::get, frame + "/look-scene.html", none, 200},
      {"the frame's own page", http::verb::get, frame + "/look.html", none, 401},
      {"the main page", http::verb::get, frame + "/index.html", none, 401},
      {"the bridge", http::verb::get, frame + "/bridge.js", none, 401},
      {"the event stream", http::verb::get, frame + "/events", none, 401},
      {"a command", http::verb::post, frame + "/invoke/list_persona_presets", {{"Content-Type", "application/json"}},
       401},
      {"a climb out", http::verb::get, frame + "/../index.html", none, 401},
      {"a wrong frame token", http::verb::get, wrong + "/look-kit.js", none, 401},
      {"the session token as a frame token", http::verb::get, "/frame/" + page.token + "/look-kit.js", none, 401},
      {"no frame token", http::verb::get, "/frame//look-kit.js", none, 401},
      {"the kit without any token", http::verb::get, "/look-kit.js", none, 401},
      {"the frame's own origin", http::verb::get, frame + "/look-kit.js", {{"Origin", "null"}}, 200},
      {"a foreign origin", http::verb::get, frame + "/look-kit.js", {{"Origin", "http://evil.example"}}, 403},
      {"the frame's origin elsewhere", http::verb::post, "/invoke/list_persona_presets",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + page.token}, {"Origin", "null"}}, 403},
      {"the frame's origin on the kit", http::verb::get, "/look-kit.js",
       {{"Authorization", "Bearer " + page.token}, {"Origin", "null"}}, 403},
      {"a rebound host", http::verb::get, frame + "/look-kit.js", {{"Host", "evil.example:" + std::to_string(port)}},
       421},
  };
  for (const auto& c : cases) {
    Response r = request(port, c.method, c.target, c.headers, c.method == http::verb::post ? "{}" : "");
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // The page's frame address, asked with the session token, leads there.
  Response to_frame = request(port, http::verb::get, "/look-scene.html", {{"Authorization", "Bearer " + page.token}});
  EXPECT_EQ(to_frame.status, 303);
  EXPECT_EQ(to_frame.header("Location"), frame_url);
  Response scene = request(port, http::verb::get, frame_url, none);
  EXPECT_NE(scene.header("Content-Security-Policy").find("frame-ancestors 'self'"), std::string::npos);
  EXPECT_EQ(scene.header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
