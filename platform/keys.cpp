// The XTest keyboard: key codes and characters turned into X key events for
// whatever window has the input focus.
#include "platform/keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "core/text.h"

namespace keys {
namespace {

KeySym keysym_of(uint16_t code) {
  switch (code) {
    case kReturn: return XK_Return;
    case kTab: return XK_Tab;
    case kBackspace: return XK_BackSpace;
    case kA: return XK_a;
    case kV: return XK_v;
    case kRight: return XK_Right;
    default: return NoSymbol;
  }
}

// Latin-1 characters are their own keysyms; every other one is the
// Unicode keysym range.
KeySym keysym_of_char(int32_t c) {
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
  if (c == '\t') return XK_Tab;
  return static_cast<KeySym>(0x01000000 | static_cast<uint32_t>(c));
}

class XTestKeyboard final : public Keyboard {
 public:
  explicit XTestKeyboard(Display* d) : d_(d) {}
  ~XTestKeyboard() override { XCloseDisplay(d_); }

  bool press(uint16_t code, bool control) override {
    KeySym sym = keysym_of(code);
    if (sym == NoSymbol) return false;
    std::lock_guard lock(mu_);
    return send(sym, control ? XK_Control_L : NoSymbol);
  }

  bool type_text(std::string_view text, LineBreak line_break) override {
    std::lock_guard lock(mu_);
    const KeySym modifier = line_break == LineBreak::AltReturn ? XK_Alt_L : XK_Shift_L;
    size_t i = 0;
    while (i < text.size()) {
      int32_t c = text::decode_next(text, i);
      if (c < 0) return false;
      bool ok = c == '\n' ? send(XK_Return, modifier) : send(keysym_of_char(c), NoSymbol);
      if (!ok) return false;
    }
    return true;
  }

 private:
  // Presses `sym`, holding `modifier` (and Shift when the keysym sits on
  // the second level of its key). A keysym no key carries is put on a spare
  // key for the press and taken off again.
  bool send(KeySym sym, KeySym modifier) {
    KeyCode kc = XKeysymToKeycode(d_, sym);
    bool shift = false;
    bool remapped = false;
    if (kc != 0) {
      if (XkbKeycodeToKeysym(d_, kc, 0, 0) == sym) shift = false;
      else if (XkbKeycodeToKeysym(d_, kc, 0, 1) == sym) shift = true;
      else kc = 0;  // a third level (AltGr): use a spare key instead
    }
    if (kc == 0) {
      kc = spare();
      if (kc == 0) return false;
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(d_, kc, 2, syms, 1);
      XSync(d_, False);
      remapped = true;
    }
    std::vector<KeyCode> held;
    if (modifier != NoSymbol) held.push_back(XKeysymToKeycode(d_, modifier));
    if (shift && modifier != XK_Shift_L) held.push_back(XKeysymToKeycode(d_, XK_Shift_L));
    bool ok = true;
    for (KeyCode m : held) ok = ok && m != 0 && XTestFakeKeyEvent(d_, m, True, CurrentTime);
    ok = ok && XTestFakeKeyEvent(d_, kc, True, CurrentTime) && XTestFakeKeyEvent(d_, kc, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      if (*it != 0) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    XSync(d_, False);
    if (remapped) {
      // The app reads the key with the mapping it was sent under: give it
      // time to take the event before the key is emptied again.
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, kc, 2, none, 1);
      XSync(d_, False);
    }
    return ok;
  }

  // A key code with no keysym on it, searched from the top.
  KeyCode spare() {
    int min = 0, max = 0;
    XDisplayKeycodes(d_, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return 0;
    KeyCode found = 0;
    for (int kc = max; kc >= min && found == 0; --kc) {
      bool empty = true;
      for (int j = 0; j < per; ++j)
        if (map[(kc - min) * per + j] != NoSymbol) empty = false;
      if (empty) found = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return found;
  }

  Display* d_;
  std::mutex mu_;
};

}  // namespace

Result<std::unique_ptr<Keyboard>> open_xtest() {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no X display to type into");
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return fail("the X server cannot take synthetic key presses");
  }
  return std::unique_ptr<Keyboard>(new XTestKeyboard(d));
}

std::mutex& input_lock() {
  static std::mutex m;
  return m;
}

}  // namespace keys
