#pragma once
// Keys typed into a test's own X server through XTest, as a user types
// them: the keys are pressed in order and let go in reverse.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <iterator>

namespace testapp {

inline void press(Display* d, std::initializer_list<KeySym> held) {
  for (KeySym k : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  XSync(d, False);
  for (auto it = std::rbegin(held); it != std::rend(held); ++it)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  XSync(d, False);
}

}  // namespace testapp
