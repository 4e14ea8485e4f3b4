#pragma once
// A test's own session bus with a throwaway gnome-keyring on it, so the one
// "line-data-key" item is never shared with another test.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "platform/child_process.h"
#include "platform/keyring.h"
#include "relay/line_key.h"
#include "support/spawn.h"
#include "support/temp_home.h"

namespace relay_test {

// Started by the test's SetUp, after it has checked that a session bus is
// there at all (scripts/test.sh gives one); stopped with the object.
//
// The bus is one for the whole test program: the keyring client, and GLib's
// session connection under it, stay on the first bus they reach until the
// process ends (an item the client has read keeps it there), so a bus per
// test left every later test of the program on a closed connection, and a
// test after one of these that used the keyring of the program's session
// bus reached a bus with no keyring. So from the first of these tests on,
// the program's session bus is this one: between them a throwaway keyring
// of the program's stands in for the one the session had. Each test still
// has a keyring daemon and file of its own, and the bus starts no keyring
// of its own accord, so a stopped one stays unreachable.
class PrivateKeyring {
 public:
  static bool session_bus() { return getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
  // The stand-in comes back once the test is over, not when a test stops
  // its keyring to see it gone.
  ~PrivateKeyring() {
    stop();
    shared_bus().start_stand_in();
  }
  // The keyring's file stays in the home, so a second start finds what the
  // first stored.
  void start() {
    Bus& bus = shared_bus();
    if (bus.address.empty()) bus.start();
    address_ = bus.address;
    ASSERT_FALSE(address_.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    bus.stop_stand_in();
    keyring_ = spawn_keyring(home_.root());
    ASSERT_TRUE(testsupport::wait_for_name("org.freedesktop.secrets"));
  }
  // The client lets go of this daemon's service, and the name is free again
  // before the next test's daemon takes it.
  void stop() {
    if (keyring_ <= 0) return;
    secret_service_disconnect();
    testsupport::stop_daemon(keyring_);
    keyring_ = -1;
    EXPECT_TRUE(testsupport::wait_for_name("org.freedesktop.secrets", false));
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
  // A keyring daemon with its file under `home` and a runtime folder of its
  // own: daemons of tests that run side by side would otherwise share, and
  // remove, one control socket folder.
  static pid_t spawn_keyring(const std::filesystem::path& home) {
    const std::string data = (home / "keyring").string();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::filesystem::path run = home / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    std::optional<std::string> old_run;
    if (const char* r = getenv("XDG_RUNTIME_DIR")) old_run = r;
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const pid_t pid = testsupport::spawn_daemon(
        {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
        "pass-" + std::to_string(getpid()) + "\n");
    if (old_run) setenv("XDG_RUNTIME_DIR", old_run->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_DATA_HOME");
    return pid;
  }

  struct Bus {
    pid_t pid = -1, owner = -1, stand_in = -1;
    std::string address;
    std::filesystem::path dir;
    // The session bus's own configuration, with a stand-in listed first
    // that fails to start for the keyring's name.
    void start() {
      char tmpl[] = "/tmp/quillet-test-bus-XXXXXX";
      if (!mkdtemp(tmpl)) return;
      dir = tmpl;
      owner = getpid();
      testsupport::write_file(dir / "services/org.freedesktop.secrets.service",
                              "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
      testsupport::write_file(dir / "bus.conf",
                              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n  <servicedir>" + (dir / "services").string() + "</servicedir>\n"
                              "  <include>/usr/share/dbus-1/session.conf</include>\n</busconfig>\n");
      address = testsupport::spawn_and_read_line(
          {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"}, pid);
    }
    // The program's keyring between the tests that start their own.
    void start_stand_in() {
      if (stand_in > 0 || pid <= 0) return;
      stand_in = spawn_keyring(dir / "stand-in");
      EXPECT_TRUE(testsupport::wait_for_name("org.freedesktop.secrets"));
    }
    void stop_stand_in() {
      if (stand_in <= 0) return;
      secret_service_disconnect();
      testsupport::stop_daemon(stand_in);
      stand_in = -1;
      EXPECT_TRUE(testsupport::wait_for_name("org.freedesktop.secrets", false));
    }
    // Ended with the program (not by a forked child's exit).
    ~Bus() {
      if (owner != getpid()) return;
      testsupport::stop_daemon(stand_in);
      testsupport::stop_daemon(pid);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static Bus& shared_bus() {
    static Bus bus;
    return bus;
  }

  testsupport::TempHome home_;
  std::string address_;
  pid_t keyring_ = -1;
};

}  // namespace relay_test
