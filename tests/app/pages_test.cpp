// The built-in main page in real engines: WebKitGTK inside the window shell
// under Xvfb, and headless Chromium against the loopback transport.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;

TEST(Pages, MainPageRoundTripsACommandInTheWindowShell) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Child app({}, {"DISPLAY=" + x.display(), "QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  app.wait_for(R"(\+\d+ ms setup ends)");
  app.wait_for(R"(\[shell\] main called list_persona_presets -> ok)");
  app.wait_for(R"(\[shell\] main title: ready: 3 presets)");
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

TEST(Pages, MainPageRoundTripsAndHearsAnEventInChromium) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  Child app({"--headless"});
  std::string port = app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)");
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(home.root() / ".local/share/Quillet/headless.token") >> token;
  std::string url = "http://127.0.0.1:" + port + "/?token=" + token + "#selftest";
  // Chromium prints the page's DOM once the page has settled.
  std::string profile = (home.root() / "chromium").string();
  std::string cmd = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + profile +
                    " --virtual-time-budget=5000 --dump-dom '" + url + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string dom;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
  pclose(p);
  EXPECT_NE(dom.find("Short and direct (brief)"), std::string::npos) << dom;
  EXPECT_NE(dom.find("navigate: meetings"), std::string::npos) << dom;
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
