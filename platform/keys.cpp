// The XTest keyboard: key codes and characters turned into X key events for
// whatever window has the input focus.
#include "platform/keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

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

// A key lent to a keysym stays on it for a while after its last press.
// An app reads a changed mapping when it comes to the change's notice, and
// then reads the mapping as it is by that time: a key emptied (or given
// another keysym) before a busy app got that far types nothing, or the
// wrong character. Each keysym gets a key of its own, and a key goes back
// only once the app has long had the press. The mapping is the X server's,
// so what is lent is kept for the process, by display, and a keyboard
// closed right after typing leaves its keys for the next one to give back.
using Clock = std::chrono::steady_clock;
constexpr auto kLendFor = std::chrono::seconds(2);
struct Lent {
  KeySym sym;
  KeyCode kc;
  Clock::time_point used;
};
struct Lending {
  std::mutex mu;
  std::map<std::string, std::vector<Lent>> lent;
  std::map<std::string, std::vector<KeyCode>> given_back;  // spare keys lent once and emptied again
};
Lending& lending() {
  static Lending l;
  return l;
}

class XTestKeyboard final : public Keyboard {
 public:
  explicit XTestKeyboard(Display* d) : d_(d), display_(DisplayString(d) ? DisplayString(d) : "") {}
  ~XTestKeyboard() override {
    give_back_lent(Clock::now() - kLendFor);
    XCloseDisplay(d_);
  }

  // A key is pressed with only the modifier asked for (Control for the
  // Command key of the rules), the user's held ones let go meanwhile; a
  // Backspace takes the modifiers as they are.
  bool press(uint16_t code, bool control) override {
    KeySym sym = keysym_of(code);
    if (sym == NoSymbol) return false;
    std::lock_guard lock(mu_);
    give_back_lent(Clock::now() - kLendFor);
    if (code == kBackspace) return send(sym, control ? XK_Control_L : NoSymbol);
    const HeldModifiers held = release_modifiers();
    const bool ok = send(sym, control ? XK_Control_L : NoSymbol);
    restore_modifiers(held);
    return ok;
  }

  bool type_text(std::string_view text, LineBreak line_break) override {
    std::lock_guard lock(mu_);
    give_back_lent(Clock::now() - kLendFor);
    const KeySym modifier = line_break == LineBreak::AltReturn ? XK_Alt_L : XK_Shift_L;
    // A modifier the user holds (a dictation chord still down, Ctrl) would
    // turn each character into a shortcut: it is let go for the typing and
    // pressed again after, as is a Caps Lock that would flip the letters.
    const HeldModifiers held = release_modifiers();
    bool ok = true;
    size_t i = 0;
    while (ok && i < text.size()) {
      int32_t c = text::decode_next(text, i);
      ok = c >= 0 && (c == '\n' ? send(XK_Return, modifier) : send(keysym_of_char(c), NoSymbol));
    }
    restore_modifiers(held);
    return ok;
  }

 private:
  struct HeldModifiers {
    std::vector<KeyCode> keys;  // modifier keys that were down
    unsigned locked = 0;        // locked modifiers that were cleared
  };

  // Lets go of every modifier key that is down and unlocks Caps Lock.
  HeldModifiers release_modifiers() {
    HeldModifiers held;
    char down[32] = {};
    XQueryKeymap(d_, down);
    if (XModifierKeymap* map = XGetModifierMapping(d_)) {
      for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode kc = map->modifiermap[i];
        if (kc == 0 || !(down[kc / 8] & (1 << (kc % 8)))) continue;
        if (std::find(held.keys.begin(), held.keys.end(), kc) != held.keys.end()) continue;
        held.keys.push_back(kc);
        XTestFakeKeyEvent(d_, kc, False, CurrentTime);
      }
      XFreeModifiermap(map);
    }
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask)) {
      held.locked = LockMask;
      XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    }
    XSync(d_, False);
    return held;
  }

  void restore_modifiers(const HeldModifiers& held) {
    if (held.locked) XkbLockModifiers(d_, XkbUseCoreKbd, held.locked, held.locked);
    for (KeyCode kc : held.keys) XTestFakeKeyEvent(d_, kc, True, CurrentTime);
    XSync(d_, False);
  }

  // Presses `sym`, holding `modifier` (and Shift when the keysym sits on
  // the second level of its key). A keysym no key carries is put on a spare
  // key, which it keeps while it is typed (see lend).
  bool send(KeySym sym, KeySym modifier) {
    std::lock_guard lent_lock(lending().mu);
    auto& given_back_ = lending().given_back[display_];
    KeyCode kc = lent_key(sym);
    bool shift = false;
    if (kc == 0) {
      kc = XKeysymToKeycode(d_, sym);
      // Our own copy of the mapping may still show a key given back.
      if (std::find(given_back_.begin(), given_back_.end(), kc) != given_back_.end()) kc = 0;
    }
    if (kc != 0 && !lent_key_of(kc)) {
      if (XkbKeycodeToKeysym(d_, kc, 0, 0) == sym) shift = false;
      else if (XkbKeycodeToKeysym(d_, kc, 0, 1) == sym) shift = true;
      else kc = 0;  // a third level (AltGr): use a spare key instead
    }
    if (kc == 0) kc = lend(sym);
    if (kc == 0) return false;
    std::vector<KeyCode> held;
    if (modifier != NoSymbol) held.push_back(XKeysymToKeycode(d_, modifier));
    if (shift && modifier != XK_Shift_L) held.push_back(XKeysymToKeycode(d_, XK_Shift_L));
    bool ok = true;
    for (KeyCode m : held) ok = ok && m != 0 && XTestFakeKeyEvent(d_, m, True, CurrentTime);
    ok = ok && XTestFakeKeyEvent(d_, kc, True, CurrentTime) && XTestFakeKeyEvent(d_, kc, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      if (*it != 0) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    XSync(d_, False);
    return ok;
  }

  // The key lent to `sym` that still carries it, if any.
  // (These take the registry's lock held.)
  KeyCode lent_key(KeySym sym) {
    auto& lent_ = lending().lent[display_];
    for (auto it = lent_.begin(); it != lent_.end(); ++it) {
      if (it->sym != sym) continue;
      if (!carries(it->kc, sym)) {  // the layout was set anew meanwhile
        lent_.erase(it);
        return 0;
      }
      it->used = Clock::now();
      return it->kc;
    }
    return 0;
  }
  bool lent_key_of(KeyCode kc) {
    auto& lent_ = lending().lent[display_];
    return std::any_of(lent_.begin(), lent_.end(), [&](const Lent& l) { return l.kc == kc; });
  }

  // Whether the server's mapping puts `sym` on the first level of `kc`.
  bool carries(KeyCode kc, KeySym sym) {
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d_, kc, 1, &per);
    if (!map) return false;
    const bool yes = per > 0 && map[0] == sym;
    XFree(map);
    return yes;
  }

  // Puts `sym` on a spare key; when none is left, on the key lent longest
  // ago. 0 when there is no key to lend.
  KeyCode lend(KeySym sym) {
    auto& lent_ = lending().lent[display_];
    KeyCode kc = spare();
    if (kc == 0 && !lent_.empty()) {
      auto oldest = std::min_element(lent_.begin(), lent_.end(),
                                     [](const Lent& a, const Lent& b) { return a.used < b.used; });
      kc = oldest->kc;
      lent_.erase(oldest);
    }
    if (kc == 0) return 0;
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d_, kc, 2, syms, 1);
    XSync(d_, False);
    lent_.push_back({sym, kc, Clock::now()});
    return kc;
  }

  // Empties the lent keys last pressed before `before`, unless the layout
  // was set anew and they carry something else now.
  void give_back_lent(Clock::time_point before) {
    std::lock_guard lent_lock(lending().mu);
    auto& lent_ = lending().lent[display_];
    auto& given_back_ = lending().given_back[display_];
    bool changed = false;
    for (auto it = lent_.begin(); it != lent_.end();) {
      if (it->used >= before) {
        ++it;
        continue;
      }
      if (carries(it->kc, it->sym)) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d_, it->kc, 2, none, 1);
        if (std::find(given_back_.begin(), given_back_.end(), it->kc) == given_back_.end())
          given_back_.push_back(it->kc);
        changed = true;
      }
      it = lent_.erase(it);
    }
    if (changed) XSync(d_, False);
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
  std::string display_;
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
