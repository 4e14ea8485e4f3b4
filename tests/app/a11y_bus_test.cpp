// Reaching the accessibility bus when its launcher is slow or not ready,
// as it is when the program starts before the desktop has started the bus
// or on a busy machine: a private session bus whose launcher is scripted,
// with a registry that takes event subscriptions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/atspi.h"
#include "support/own_process.h"
#include "support/spawn.h"
#include "tests/app/xvfb.h"

namespace {

class AccessibilityBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
    x_ = std::make_unique<testapp::Xvfb>();
    ASSERT_FALSE(x_->display().empty());
    address_ = testsupport::spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus_);
    ASSERT_FALSE(address_.empty()) << "dbus-daemon cannot be started";
    const char* old_session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    saved_session_ = old_session ? old_session : "";
    const char* old_display = std::getenv("DISPLAY");
    saved_display_ = old_display ? old_display : "";
    saved_ = true;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    setenv("DISPLAY", x_->display().c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    // The launcher hands out this very bus as the accessibility bus.
    launcher_ = testsupport::spawn_daemon(
        {"/usr/bin/python3", "-m", "dbusmock", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus"});
    ASSERT_TRUE(testsupport::wait_for_name("org.a11y.Bus"));
    // A registry that takes event subscriptions, on the same bus.
    registry_ = testsupport::spawn_daemon({"/usr/bin/python3", "-m", "dbusmock", "org.a11y.atspi.Registry",
                                           "/org/a11y/atspi/registry", "org.a11y.atspi.Registry"});
    ASSERT_TRUE(testsupport::wait_for_name("org.a11y.atspi.Registry"));
    for (const char* method : {"RegisterEvent", "DeregisterEvent"}) {
      auto r = child_process::run("gdbus", {"call", "--session", "--dest", "org.a11y.atspi.Registry", "--object-path",
                                            "/org/a11y/atspi/registry", "--method",
                                            "org.freedesktop.DBus.Mock.AddMethod", "", method,
                                            std::string(method) == "RegisterEvent" ? "sass" : "s", "", ""});
      ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    }
  }
  void TearDown() override {
    if (registry_ > 0) testsupport::stop_daemon(registry_);
    if (launcher_ > 0) testsupport::stop_daemon(launcher_);
    if (bus_ > 0) testsupport::stop_daemon(bus_);
    if (!saved_) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_session_.c_str(), 1);
    if (saved_display_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", saved_display_.c_str(), 1);
  }
  // What the launcher's GetAddress does, as Python.
  void launcher_answers(const std::string& code) {
    auto added = child_process::run(
        "gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                  "org.freedesktop.DBus.Mock.AddMethod", "", "GetAddress", "", "s", code});
    ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error());
  }

  std::unique_ptr<testapp::Xvfb> x_;
  pid_t bus_ = -1, launcher_ = -1, registry_ = -1;
  std::string address_, saved_session_, saved_display_;
  bool saved_ = false;
};

TEST_F(AccessibilityBus, ALauncherThatAnswersAfterTwoSecondsIsWaitedFor) {
  if (testsupport::ran_in_own_process()) return;
  launcher_answers("import time; time.sleep(2); ret = '" + address_ + "'");
  auto opened = ax::open_bus();
  ASSERT_TRUE(opened) << opened.error();
  auto watched = (*opened)->watch(getpid());
  EXPECT_TRUE(watched) << watched.error();
  opened->reset();
}

TEST_F(AccessibilityBus, AReaderOpenedBeforeTheBusIsReadyReachesItOnceItIs) {
  if (testsupport::ran_in_own_process()) return;
  launcher_answers("raise dbus.exceptions.DBusException('not yet', name='org.a11y.Bus.Error')");
  auto opened = ax::open_bus();
  ASSERT_TRUE(opened) << opened.error();
  auto refused = (*opened)->watch(getpid());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the accessibility bus could not be reached");

  // The bus comes up: the same reader reaches it within a few tries.
  launcher_answers("ret = '" + address_ + "'");
  Result<void> watched = refused;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !(watched = (*opened)->watch(getpid())) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(watched) << watched.error();
  opened->reset();
}

}  // namespace
