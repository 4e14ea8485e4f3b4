#pragma once
// The GTK window shell of a test, on a private X server's display: GTK's own
// dialogs (no desktop portal), the X backend, and the program name it shows.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/gtk_shell.h"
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

}  // namespace testapp
