// The wake observer on a private message bus: logind's resume signal calls
// the handler once per wake; the going-to-sleep signal and the same signal
// from anyone but logind do not.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/wake_observer.h"
#include "core/log.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs a program to its end; its exit status.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class F>
bool wait_until(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A message bus of our own and a connection on it that holds logind's name.
struct PrivateBus : ::testing::Test {
  pid_t daemon = 0;
  std::string address;
  GDBusConnection* logind = nullptr;

  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char prog[] = "dbus-daemon", session[] = "--session", nofork[] = "--nofork", print[] = "--print-address=1";
    char* argv[] = {prog, session, nofork, print, nullptr};
    int rc = posix_spawnp(&daemon, prog, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    ASSERT_EQ(rc, 0) << "dbus-daemon cannot be started";
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty());

    GError* err = nullptr;
    logind = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_TRUE(logind) << (err ? err->message : "");
    GVariant* reply = g_dbus_connection_call_sync(
        logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    ASSERT_TRUE(reply) << (err ? err->message : "");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u);  // primary owner
  }

  void TearDown() override {
    if (logind) g_object_unref(logind);
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
  }

  void prepare_for_sleep(bool going_to_sleep) {
    GError* err = nullptr;
    ASSERT_TRUE(g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                                              g_variant_new("(b)", going_to_sleep), &err))
        << (err ? err->message : "");
    ASSERT_TRUE(g_dbus_connection_flush_sync(logind, nullptr, &err));
  }

  // The same signal from a client that is not logind.
  void spoofed_wake() {
    ASSERT_EQ(run({"dbus-send", "--bus=" + address, "--type=signal", "/org/freedesktop/login1",
                   "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"}),
              0);
  }
};

TEST_F(PrivateBus, EveryResumeFromLogindCallsTheHandler) {
  std::atomic<int> wakes{0};
  ASSERT_TRUE(wake::install_observer([&] { ++wakes; }, address));
  prepare_for_sleep(true);
  prepare_for_sleep(false);
  ASSERT_TRUE(wait_until([&] { return wakes >= 1; }));
  prepare_for_sleep(true);
  prepare_for_sleep(false);
  ASSERT_TRUE(wait_until([&] { return wakes >= 2; }));
  EXPECT_EQ(wakes, 2);
}

TEST_F(PrivateBus, GoingToSleepAndSignalsFromOthersAreIgnored) {
  std::atomic<int> wakes{0};
  ASSERT_TRUE(wake::install_observer([&] { ++wakes; }, address));
  spoofed_wake();
  prepare_for_sleep(true);
  // The bus delivers in order: once this real wake is handled, the two
  // signals before it have been seen too.
  prepare_for_sleep(false);
  ASSERT_TRUE(wait_until([&] { return wakes >= 1; }));
  std::this_thread::sleep_for(200ms);  // a miscounted signal would show by now
  EXPECT_EQ(wakes, 1);
}

TEST(WakeObserver, WithoutABusItSaysSoOnceAndObservesNothing) {
  vlog::Capture log;
  EXPECT_FALSE(wake::install_observer([] {}, "unix:path=/nonexistent/quillet-test-bus"));
  EXPECT_EQ(log.text(), "[wake] no system bus: wake-ups are not observed\n");
}

}  // namespace
