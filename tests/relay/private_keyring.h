#pragma once
// A test's own session bus with a throwaway gnome-keyring on it, so the one
// "line-data-key" item is never shared with another test.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/keychain.h"
#include "platform/child_process.h"
#include "platform/keyring.h"
#include "relay/line_key.h"
#include "support/spawn.h"
#include "support/temp_home.h"

namespace relay_test {

// Started by the test's SetUp, after it has checked that a session bus is
// there at all (scripts/test.sh gives one); stopped with the object, which
// gives the old bus back.
class PrivateKeyring {
 public:
  static bool session_bus() { return getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
  PrivateKeyring() {
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
  }
  ~PrivateKeyring() {
    stop();
    if (old_address_) setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
  }
  // The keyring's file stays in the home, so a second start finds what the
  // first stored.
  void start() {
    address_ = testsupport::spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus_);
    ASSERT_FALSE(address_.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    const std::string data = (home_.root() / "keyring").string();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // A runtime folder of its own: daemons of tests that run side by side
    // would otherwise share, and remove, one control socket folder.
    const std::filesystem::path run = home_.root() / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    std::optional<std::string> old_run;
    if (const char* r = getenv("XDG_RUNTIME_DIR")) old_run = r;
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    keyring_ = testsupport::spawn_daemon({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                                         "pass-" + std::to_string(getpid()) + "\n");
    if (old_run) setenv("XDG_RUNTIME_DIR", old_run->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(testsupport::wait_for_name("org.freedesktop.secrets"));
  }
  void stop() {
    testsupport::stop_daemon(keyring_);
    testsupport::stop_daemon(bus_);
    keyring_ = bus_ = -1;
  }
  // The data key's item as the standard client reads it, from another
  // process; empty when there is none.
  std::string stored() {
    auto r = child_process::run("secret-tool", {"lookup", "service", std::string(keychain::kService), "account",
                                                std::string(line::kDataKeyAccount)});
    EXPECT_TRUE(r.has_value());
    return r ? r->out : "";
  }
  void seed(const std::string& text) {
    ASSERT_TRUE(keyring::store(keychain::kService, line::kDataKeyAccount, text, false));
  }

  const std::string& address() const { return address_; }

 private:
  testsupport::TempHome home_;
  std::optional<std::string> old_address_;
  std::string address_;
  pid_t bus_ = -1, keyring_ = -1;
};

}  // namespace relay_test
