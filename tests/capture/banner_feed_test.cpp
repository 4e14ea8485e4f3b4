// Banners read off a private session bus: a mock notification daemon, real
// Notify calls posted with gdbus, the monitor connection, and the events
// the watcher's poll stores from them.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "capture/banners.h"
#include "loops/loops_fixture.h"
#include "platform/child_process.h"
#include "platform/notify_monitor.h"

extern char** environ;

namespace {

pid_t spawn(std::vector<std::string> args, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

class BannerFeed : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    set_guard(guard::GuardState::Active);
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) old_address = old;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    daemon = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, out[1]);
    close(out[1]);
    ASSERT_GT(daemon, 0) << "dbus-daemon cannot be started";
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    int null_fd = open("/dev/null", O_WRONLY);
    mock = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, null_fd);
    close(null_fd);
    ASSERT_GT(mock, 0);
    // The mock daemon takes its name once Python has started.
    GError* err = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_TRUE(bus) << (err ? err->message : "");
    bool owned = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !owned && std::chrono::steady_clock::now() < until;) {
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    ASSERT_TRUE(owned) << "the mock notification daemon did not start";
  }
  void TearDown() override {
    stop(mock);
    stop(daemon);
    if (old_address) setenv("DBUS_SESSION_BUS_ADDRESS", old_address->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    LoopsAppTest::TearDown();
  }
  // Posts one banner as an app would; the daemon's answer is its id.
  void post(const std::string& app_name, const std::string& summary, const std::string& body) {
    auto r = child_process::run(
        "gdbus", {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                  "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "--",
                  app_name, "0", "", summary, body, "[]", "{}", "5000"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_TRUE(r->out.starts_with("(uint32 ")) << r->out;
  }
  pid_t daemon = -1, mock = -1;
  std::optional<std::string> old_address;
};

TEST_F(BannerFeed, NotifyCallsBecomeOneEventEach) {
  auto monitor = notify_monitor::Monitor::open();
  ASSERT_TRUE(monitor) << monitor.error();
  post("WhatsApp", "Ana", "can you <b>send</b> the deck?");
  post("Chromium", "Bo", "web.whatsapp.com\nLunch &amp; a walk?");
  post("Slack", "Cy in #design", "Mock-ups are up");
  post("Slack", "Cy in #design", "Mock-ups are up");

  // The bus hands the monitor its copies on GDBus's own thread.
  std::vector<notify_monitor::Call> calls;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       calls.size() < 4 && std::chrono::steady_clock::now() < until;) {
    for (auto& c : (*monitor)->take()) calls.push_back(std::move(c));
    if (calls.size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].app_name, "WhatsApp");
  EXPECT_EQ(calls[0].summary, "Ana");

  std::vector<notifications::Banner> banners;
  for (const auto& c : calls) banners.push_back(notifications::banner_from_notify(c.app_name, c.summary, c.body, ""));
  notifications::SeenList seen;
  notifications::poll_banners(app, banners, seen, clock.now_ms());
  EXPECT_EQ(one("SELECT group_concat(app_name || ' | ' || window_title || ' | ' || content, ' / ') FROM "
                "(SELECT * FROM events WHERE source_type = 'notification' ORDER BY id)"),
            "WhatsApp | Ana | Ana: can you send the deck? / WhatsApp | Bo | Bo: Lunch & a walk? / "
            "Slack | Cy | Cy: Mock-ups are up");
  EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE kind = 'embed_event'"), "3");
}

}  // namespace
