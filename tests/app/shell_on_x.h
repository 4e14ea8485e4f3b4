#pragma once
// The GTK window shell of a test, on a private X server's display: GTK's own
// dialogs (no desktop portal), the X backend, the program name it shows, and
// a wait that runs the main loop.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/gtk_shell.h"
#include "core/clock.h"
#include "core/result.h"
#include "tests/app/xvfb.h"

namespace testapp {

inline Result<std::unique_ptr<shell::GtkApp>> shell_on(const Xvfb& x, std::string program) {
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  int argc = 1;
  char* args[] = {program.data(), nullptr};
  char** argv = args;
  return shell::GtkApp::create(argc, argv);
}

// Runs the main loop on the calling (main) thread until `done` or about
// `seconds` have passed.
template <class F>
bool pump_until(F done, int seconds) {
  const int64_t end = vclock::get().mono_ns() + int64_t(seconds) * 1'000'000'000;
  while (!done() && vclock::get().mono_ns() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
  return done();
}

}  // namespace testapp
