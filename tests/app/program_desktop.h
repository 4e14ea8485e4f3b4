#pragma once
// The real program's desktop of a test's own: a throwaway HOME, an X
// server with openbox, a session bus (and so an accessibility bus) and an
// unlocked keyring, past the first run. A reader on that bus sees this
// program and nothing another test started or stopped on a shared bus.
#include <string>

#include "tests/app/child.h"
#include "tests/capture/rig.h"
#include "tests/support/temp_home.h"

namespace testapp {

struct ProgramDesktop {
  testsupport::TempHome home;
  rig::Desktop desktop;
  rig::Keyring keyring{home.root()};

  // Empty when everything came up, else what did not.
  std::string trouble() {
    if (!desktop.ok()) return desktop.error();
    if (!keyring.ready()) return "the desktop's keyring never came up";
    past_first_run();
    return {};
  }
};

// Waits until the started program's main window shows its page with the
// home feed read.
inline void main_page_up(Child& app) {
  app.wait_for(R"(\+\d+ ms setup ends)");
  app.wait_for(R"(\[shell\] main called home_feed -> ok)");
}

}  // namespace testapp
