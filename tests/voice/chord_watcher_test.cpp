// The chord watcher on a real X server (Xvfb): its start-up line names the
// dictation key's mode, and NIMBO_CHORD_TRACE, set even to an empty value
// when it starts, makes every key event write its trace line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/headless_shell.h"
#include "core/log.h"
#include "tests/app/xvfb.h"
#include "tests/support/temp_home.h"
#include "voice/modifier_chord.h"

// After everything else: Xlib's macros (None, True) would break them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace mc = modifier_chord;
using namespace std::chrono_literals;

TEST(ChordWatcher, SaysWhatItWatchesAndTracesWhenAsked) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NIMBO_CHORD_TRACE", "", 1);
  mc::set_fn_mode(mc::FnMode::Tap);
  shell::HeadlessApp app;
  vlog::Capture out;
  mc::watch(app);
  unsetenv("NIMBO_CHORD_TRACE");
  EXPECT_NE(out.text().find("[chord] watching for Super+Alt held (Ask Nimbo) and the dictation key (tap), other apps "
                            "and our own\n"),
            std::string::npos)
      << out.text();

  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
  bool traced = false;
  // The watcher's selection reaches the server a moment after it starts:
  // press until a trace line shows (each press is a real event either way).
  for (int i = 0; i < 100 && !traced; ++i) {
    XTestFakeKeyEvent(d, alt, True, 0);
    XTestFakeKeyEvent(d, alt, False, 0);
    XFlush(d);
    std::this_thread::sleep_for(50ms);
    traced = out.text().find("[chord/trace] type=modifiers") != std::string::npos;
  }
  EXPECT_TRUE(traced) << out.text();
  XCloseDisplay(d);
  mc::stop_watching_for_tests();
  mc::set_fn_mode(mc::FnMode::Hold);
}

}  // namespace
