// Banners read off a private session bus: a mock notification daemon, real
// Notify calls posted with gdbus, the monitor connection, and the events
// the watcher's poll stores from them.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <thread>

#include "capture/banners.h"
#include "loops/loops_fixture.h"
#include "platform/child_process.h"
#include "platform/notify_monitor.h"
#include "support/spawn.h"


namespace {

class BannerFeed : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    set_guard(guard::GuardState::Active);
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) old_address = old;
    const std::string address =
        testsupport::spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, daemon);
    ASSERT_FALSE(address.empty()) << "dbus-daemon cannot be started";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    mock = testsupport::spawn_daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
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
    testsupport::stop_daemon(mock);
    testsupport::stop_daemon(daemon);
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
