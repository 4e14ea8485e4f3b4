// The app's banners and the identity they carry, seen by a mock
// notification daemon on a private session bus: the desktop entry
// "quillet" as a hint when quillet.desktop is in the XDG data folders, and
// only the nothing-installed line when it is not.
#include <gtest/gtest.h>
#include <libnotify/notify.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/notify_plugin.h"
#include "core/log.h"
#include "platform/notify_monitor.h"
#include "support/own_process.h"
#include "support/scoped_env.h"
#include "support/spawn.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

class NotifyIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    const std::string address =
        testsupport::spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus);
    ASSERT_FALSE(address.empty()) << "dbus-daemon cannot be started";
    bus_address.set(address.c_str());
    mock = testsupport::spawn_daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    ASSERT_TRUE(testsupport::wait_for_name("org.freedesktop.Notifications"));
    // Only the test's own folders are searched for desktop entries.
    data_dirs.set((home.root() / "system").c_str());
  }
  // The banner library lets go of this test's bus before it goes (and is
  // set up again under the same name, as the program set it up once): the
  // process's session connection would otherwise stay on it, closed, for
  // every later test of the program.
  void TearDown() override {
    if (notify_is_initted()) {
      const std::string name = notify_get_app_name() ? notify_get_app_name() : "";
      notify_uninit();
      notify_init(name.c_str());
    }
    testsupport::stop_daemon(mock);
    testsupport::stop_daemon(bus);
  }
  // The Notify call the daemon received for one banner.
  notify_monitor::Call post(const std::string& title) {
    auto monitor = notify_monitor::Monitor::open();
    EXPECT_TRUE(monitor) << monitor.error();
    if (!monitor) return {};
    auto shown = notifications::show_banner(title, "Ready when you are");
    EXPECT_TRUE(shown) << shown.error();
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      auto calls = (*monitor)->take();
      if (!calls.empty()) return calls.front();
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the daemon saw no banner";
    return {};
  }
  testsupport::TempHome home;
  pid_t bus = -1, mock = -1;
  testsupport::ScopedEnv bus_address{"DBUS_SESSION_BUS_ADDRESS"}, data_dirs{"XDG_DATA_DIRS"};
};

TEST_F(NotifyIdentity, BannersCarryTheDesktopEntryOnlyWhenItIsInstalled) {
  if (testsupport::ran_in_own_process()) return;
  {
    vlog::Capture out;
    notifications::init_sender();
    EXPECT_EQ(out.text(),
              "[notify] nothing installed with desktop entry quillet, so the desktop has no app to attribute banners "
              "to -- leaving the notification identity alone\n");
  }
  auto plain = post("Before");
  EXPECT_EQ(plain.summary, "Before");
  EXPECT_EQ(plain.app_name, "Quillet");
  EXPECT_FALSE(plain.hints.contains("desktop-entry"));

  testsupport::write_file(home.root() / ".local/share/applications/quillet.desktop",
                          "[Desktop Entry]\nType=Application\nName=Quillet\nExec=vellory-desktop %u\n");
  {
    vlog::Capture out;
    notifications::init_sender();
    EXPECT_EQ(out.text(), "[notify] posting as quillet\n");
  }
  auto attributed = post("After");
  EXPECT_EQ(attributed.summary, "After");
  EXPECT_EQ(attributed.hints["desktop-entry"], "quillet");
}

}  // namespace
