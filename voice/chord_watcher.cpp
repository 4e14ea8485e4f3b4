// The chord watcher on X11: raw key events (XInput2) read on a display
// connection of its own, turned into the key-down and modifier events the
// chord and dictation key machines take. Super is ⌘, Alt is ⌥, Control is
// ⌃; fn is the keycode the keyboard map binds to XF86Fn, when it has one.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "voice/modifier_chord.h"

namespace modifier_chord {

namespace {

enum Role : uint8_t { kOther = 0, kRoleShift, kRoleControl, kRoleAlt, kRoleSuper, kRoleFn };

uint32_t bit_of(Role r) {
  switch (r) {
    case kRoleShift: return kShift;
    case kRoleControl: return kControl;
    case kRoleAlt: return kAlt;
    case kRoleSuper: return kSuper;
    default: return 0;
  }
}

struct Watcher {
  Display* dpy = nullptr;
  int xi_opcode = 0;
  std::array<Role, 256> roles{};
  bool has_fn = false;
  int wake[2] = {-1, -1};
  std::thread thread;
  bool trace = false;

  void read_keymap() {
    int lo = 0, hi = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    has_fn = false;
    const KeySym fn = XStringToKeysym("XF86Fn");
    for (int code = lo; code <= hi && code < 256; ++code) {
      Role r = kOther;
      // Any group or level of the key counts: layouts put Super on level 2.
      for (int level = 0; level < 2 && r == kOther; ++level) {
        KeySym s = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, level);
        if (s == XK_Shift_L || s == XK_Shift_R) r = kRoleShift;
        else if (s == XK_Control_L || s == XK_Control_R) r = kRoleControl;
        else if (s == XK_Alt_L || s == XK_Alt_R || s == XK_Meta_L || s == XK_Meta_R) r = kRoleAlt;
        else if (s == XK_Super_L || s == XK_Super_R) r = kRoleSuper;
        else if (fn != NoSymbol && s == fn) r = kRoleFn;
      }
      roles[static_cast<size_t>(code)] = r;
      has_fn = has_fn || r == kRoleFn;
    }
  }

  void loop(shell::App& app) {
    pthread_setname_np(pthread_self(), "chord-watcher");
    std::set<int> down;  // keycodes held now
    uint32_t mods = 0;
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          read_keymap();
          continue;
        }
        if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode) continue;
        if (!XGetEventData(dpy, &ev.xcookie)) continue;
        const int type = ev.xcookie.evtype;
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        const int code = raw->detail;
        XFreeEventData(dpy, &ev.xcookie);
        if (code < 0 || code >= 256) continue;
        const bool press = type == XI_RawKeyPress;
        if (press && !down.insert(code).second) continue;  // auto-repeat
        if (!press && down.erase(code) == 0) continue;
        const Role role = roles[static_cast<size_t>(code)];
        KeyEvent k;
        if (role == kRoleFn) {
          k.type = KeyEvent::Type::ModifiersChanged;
          k.fn_key = true;
          k.fn_down = press;
        } else if (role != kOther) {
          // A modifier's bit stays while another key of the same modifier is down.
          uint32_t bit = bit_of(role);
          bool still = false;
          for (int c : down) still = still || bit_of(roles[static_cast<size_t>(c)]) == bit;
          mods = still ? (mods | bit) : (mods & ~bit);
          k.type = KeyEvent::Type::ModifiersChanged;
        } else if (press) {
          k.type = KeyEvent::Type::KeyDown;
        } else {
          continue;  // other keys going up mean nothing to the machines
        }
        k.mods = mods;
        handle_event(app, k, trace);
      }
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLHUP))) break;
    }
  }

  ~Watcher() {
    if (thread.joinable()) {
      char b = 1;
      [[maybe_unused]] auto w = ::write(wake[1], &b, 1);
      thread.join();
    }
    if (dpy) XCloseDisplay(dpy);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
};

std::mutex g_mutex;
std::unique_ptr<Watcher> g_watcher;

}  // namespace

void watch(shell::App& app) {
  std::lock_guard lock(g_mutex);
  if (g_watcher) return;
  auto w = std::make_unique<Watcher>();
  w->dpy = XOpenDisplay(nullptr);
  if (!w->dpy) {
    log("[chord] no X display -- the Super+Alt chord and the fn key are not watched");
    return;
  }
  int event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(w->dpy, "XInputExtension", &w->xi_opcode, &event, &error) ||
      XIQueryVersion(w->dpy, &major, &minor) != Success) {
    log("[chord] the X server has no XInput2 -- the Super+Alt chord and the fn key are not watched");
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(w->dpy, DefaultRootWindow(w->dpy), &mask, 1);
  w->read_keymap();
  XFlush(w->dpy);
  if (::pipe2(w->wake, O_CLOEXEC) != 0) {
    log("[chord] could not start the modifier watcher -- no wake pipe");
    return;
  }
  w->trace = std::getenv("NIMBO_CHORD_TRACE") != nullptr;
  if (!w->has_fn) note_no_fn_key();
  Watcher* raw = w.get();
  shell::App* a = &app;
  w->thread = std::thread([raw, a] { raw->loop(*a); });
  g_watcher = std::move(w);
  // Raw events reach us for every window, ours included: one watcher
  // covers both sides.
  log(fmt::format("[chord] watching for Super+Alt held (Ask Nimbo) and the dictation key ({}), other apps and our own",
                  fn_mode_word(fn_mode())));
}

void stop_watching_for_tests() {
  std::unique_ptr<Watcher> w;
  {
    std::lock_guard lock(g_mutex);
    w = std::move(g_watcher);
  }
}

}  // namespace modifier_chord
