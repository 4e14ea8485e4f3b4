#pragma once
// X errors a test's own connection meets (a window gone between two
// requests) dropped for a scope, and the process's handler put back after:
// the handler is the whole test program's, and the program's error traps
// read errors through the one it installed.
#include <X11/Xlib.h>

namespace testapp {

class IgnoredXErrors {
 public:
  IgnoredXErrors() : old_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~IgnoredXErrors() { XSetErrorHandler(old_); }
  IgnoredXErrors(const IgnoredXErrors&) = delete;
  IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

 private:
  XErrorHandler old_;
};

}  // namespace testapp
