// Iconifies a window through the window manager, for the rig tests (kept
// apart: Xlib's macros clash with GoogleTest's names).
#include <X11/Xlib.h>

namespace rig {

bool iconify(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const bool ok = XIconifyWindow(d, window, DefaultScreen(d));
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

}  // namespace rig
