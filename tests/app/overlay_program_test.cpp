// The voice overlay's commands through the real program, headless and
// signed out: the page's shortcut opens it with a chime and no
// conversation, its height is clamped, it is presented only while open,
// and hiding it closes it.
#include <gtest/gtest.h>

#include "tests/app/child.h"
#include "tests/support/temp_home.h"

namespace {

using namespace testapp;

TEST(OverlayProgram, ThePagesCommandsOpenSizePresentAndCloseTheOverlay) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  Child child({"--headless"}, {"VELLORY_LOG_CONTENT=0"});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);
  EventStream events(port, token);

  auto call = [&](const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    Response r = invoke(port, token, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body << child.output();
    EXPECT_EQ(r.body, "null") << command;
  };

  call("open_voice_overlay");
  child.wait_for_text("[overlay] hotkey fired, was open=false");
  events.read_until("overlay-toggled");
  call("resize_overlay", {{"height", 20}});
  child.wait_for_text("[overlay] resize_overlay: requested=20 clamped=70");
  call("present_overlay");
  call("hide_overlay");
  const std::string seen = events.read_until("\"visible\":false");
  EXPECT_NE(seen.find("\"window\":\"overlay\""), std::string::npos) << seen;
  // Closed and signed out, nothing is open to present.
  call("present_overlay");
  const std::string out = child.wait_for_text("[overlay] present refused: no conversation is open");
  EXPECT_EQ(out.find("voice agent failed to start"), std::string::npos) << "signed out: no conversation was tried";
  // The page's shortcut on a closed overlay opens it again.
  call("open_voice_overlay");
  child.wait_for_text("[overlay] hotkey fired, was open=false", 2);
  // A height that is not a number is refused before the window is touched.
  EXPECT_EQ(invoke(port, token, "resize_overlay", {{"height", "tall"}}).status, 422);
}

}  // namespace
