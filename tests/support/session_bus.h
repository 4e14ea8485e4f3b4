#pragma once
// The test process's own link to the session bus follows the bus a test
// uses. GLib keeps one shared session connection for the life of the
// process, and the keyring client keeps its service on it, so a test that
// starts a bus of its own (and every test after it, back on the run's bus)
// would otherwise read the keyring of whichever bus the process met first,
// while the programs it starts read the keyring of the bus they are given.
#include <optional>
#include <string>

namespace testsupport {

// Lets go of the process's shared session connection and the keyring
// client on it, so that their next use connects to the bus that
// DBUS_SESSION_BUS_ADDRESS names then. The old connection no longer ends
// the process when its bus goes. Empty when it let go, else what still
// holds the old connection.
std::string forget_session_bus();

// A test's own session bus for as long as this lives: the address (for
// the programs the test starts) and the process's connection point at it;
// `back()` (or the end of the scope) points both at the bus the process
// had before. Call `back()` before the test's bus stops.
class SessionBusSwitch {
 public:
  SessionBusSwitch() = default;
  SessionBusSwitch(const SessionBusSwitch&) = delete;
  SessionBusSwitch& operator=(const SessionBusSwitch&) = delete;
  ~SessionBusSwitch() { back(); }
  // Empty when the process now talks to `address`, else why not.
  std::string to(const std::string& address);
  void back();

 private:
  bool switched_ = false;
  std::optional<std::string> old_;
};

}  // namespace testsupport
