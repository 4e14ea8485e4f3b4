// Reaching the accessibility bus when its launcher is slow to answer, as
// it is when the program starts before the desktop has started the bus or
// on a busy machine: a private session bus whose launcher answers after
// two seconds, with a registry that takes event subscriptions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/atspi.h"
#include "support/spawn.h"
#include "tests/app/xvfb.h"

namespace {

TEST(AccessibilityBus, ALauncherThatAnswersAfterTwoSecondsIsWaitedFor) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  pid_t bus = -1;
  const std::string address =
      testsupport::spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus);
  ASSERT_FALSE(address.empty()) << "dbus-daemon cannot be started";
  const char* old_session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_session = old_session ? old_session : "";
  const char* old_display = std::getenv("DISPLAY");
  const std::string saved_display = old_display ? old_display : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  setenv("DISPLAY", x.display().c_str(), 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  // The launcher hands out this very bus as the accessibility bus.
  const pid_t launcher = testsupport::spawn_daemon({"/usr/bin/python3", "-m", "dbusmock", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus"});
  ASSERT_TRUE(testsupport::wait_for_name("org.a11y.Bus"));
  auto added = child_process::run(
      "gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                "org.freedesktop.DBus.Mock.AddMethod", "", "GetAddress", "", "s",
                "import time; time.sleep(2); ret = '" + address + "'"});
  ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error());
  // A registry that takes event subscriptions, on the same bus.
  const pid_t registry = testsupport::spawn_daemon(
      {"/usr/bin/python3", "-m", "dbusmock", "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry"});
  ASSERT_TRUE(testsupport::wait_for_name("org.a11y.atspi.Registry"));
  for (const char* method : {"RegisterEvent", "DeregisterEvent"}) {
    auto r = child_process::run("gdbus", {"call", "--session", "--dest", "org.a11y.atspi.Registry", "--object-path",
                                          "/org/a11y/atspi/registry", "--method", "org.freedesktop.DBus.Mock.AddMethod",
                                          "", method, std::string(method) == "RegisterEvent" ? "sass" : "s", "", ""});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  }

  auto opened = ax::open_bus();
  ASSERT_TRUE(opened) << opened.error();
  auto watched = (*opened)->watch(getpid());
  EXPECT_TRUE(watched) << watched.error();
  opened->reset();

  testsupport::stop_daemon(registry);
  testsupport::stop_daemon(launcher);
  testsupport::stop_daemon(bus);
  setenv("DBUS_SESSION_BUS_ADDRESS", saved_session.c_str(), 1);
  if (saved_display.empty()) unsetenv("DISPLAY");
  else setenv("DISPLAY", saved_display.c_str(), 1);
}

}  // namespace
