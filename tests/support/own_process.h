#pragma once
// A test that runs in a process of its own. GLib's shared session-bus
// connection (and the keyring client on it), GTK's default display and
// WebKit's default context last as long as the process: the first test
// that meets them binds them to its own bus or X server, and every later
// test of the program meets them again, dead once that test's bus or
// display is gone. So a test that starts a display or a bus of its own, or
// reads the keyring while a program it starts uses another bus, runs again
// as a child of the test program, with this one test selected.
//
//   TEST(Suite, Name) {
//     if (testsupport::ran_in_own_process()) return;
//     ...
//   }
//
// A fixture whose SetUp starts such a desktop calls it there too (first
// thing) and returns: the body's call then answers the same.

namespace testsupport {

// In the test program: runs the current test in a child process (its own
// process group, which is killed once the child has ended, so nothing it
// started is left behind), records the child's failure as this test's,
// and answers true: the caller returns. In that child: false, and the
// test's body runs.
bool ran_in_own_process();

}  // namespace testsupport
