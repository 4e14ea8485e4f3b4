#include "app/shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/x11.h"

namespace shell {

std::optional<Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '+') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  parts.push_back(cur);
  Shortcut s;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty()) return std::nullopt;
    bool last = i + 1 == parts.size();
    if (!last) {
      if (p == "alt" || p == "option") s.alt = true;
      // On this platform the "command or control" modifier is Control.
      else if (p == "ctrl" || p == "control" || p == "cmdorctrl") s.ctrl = true;
      else if (p == "shift") s.shift = true;
      else if (p == "super" || p == "cmd" || p == "command" || p == "meta") s.super = true;
      else return std::nullopt;
      continue;
    }
    bool single = p.size() == 1 && std::isalnum(static_cast<unsigned char>(p[0]));
    bool fkey = p.size() >= 2 && p.size() <= 3 && p[0] == 'f' && std::isdigit(static_cast<unsigned char>(p[1])) &&
                (p.size() == 2 || std::isdigit(static_cast<unsigned char>(p[2])));
    bool named = p == "space" || p == "enter" || p == "tab" || p == "escape" || p == "backspace";
    if (!single && !fkey && !named) return std::nullopt;
    s.key = p;
  }
  return s;
}

std::string to_string(const Shortcut& s) {
  std::string out;
  if (s.ctrl) out += "ctrl+";
  if (s.alt) out += "alt+";
  if (s.shift) out += "shift+";
  if (s.super) out += "super+";
  return out + s.key;
}

namespace {

// The X keysym name of a parsed key.
std::string keysym_name(const std::string& key) {
  if (key == "space") return "space";
  if (key == "enter") return "Return";
  if (key == "tab") return "Tab";
  if (key == "escape") return "Escape";
  if (key == "backspace") return "BackSpace";
  if (key.size() > 1 && key[0] == 'f') return std::string("F").append(key, 1);
  return key;
}

unsigned modifier_mask(const Shortcut& s) {
  unsigned m = 0;
  if (s.ctrl) m |= ControlMask;
  if (s.alt) m |= Mod1Mask;
  if (s.shift) m |= ShiftMask;
  if (s.super) m |= Mod4Mask;
  return m;
}

constexpr unsigned kWatchedMods = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
// Caps Lock and Num Lock must not stop a shortcut, so each is grabbed with
// every combination of the two.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct GlobalShortcuts::Impl {
  struct Grab {
    std::string text;
    Shortcut parsed;
    KeyCode code;
    unsigned mods;
  };
  // A change asked for by another thread, answered by the grab thread.
  struct Request {
    bool add = true;
    std::string text;
    std::promise<Result<void>> done;
  };
  Display* dpy = nullptr;
  mutable std::mutex grabs_mutex;  // the list is read by grabbed() from other threads
  std::vector<Grab> grabs;
  GrabHandler handler;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::mutex requests_mutex;
  std::deque<Request> requests;
  bool closed = false;  // under requests_mutex: the thread takes no more

  // Grabs `text` on the root window with every lock-key variant; only the
  // thread that owns the connection calls this.
  Result<Grab> grab(const std::string& text) {
    auto s = parse_shortcut(text);
    if (!s) return fail("{} is not a shortcut", vlog::one_line(text));
    KeySym sym = XStringToKeysym(keysym_name(s->key).c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) return fail("{}: no key on this keyboard", text);
    unsigned mods = modifier_mask(*s);
    Window root = DefaultRootWindow(dpy);
    // A refused grab (another program holds the key) comes back as an X
    // error on this connection: the trap takes it, so it is neither lost
    // nor the end of the process.
    x11::ErrorTrap trap(dpy);
    for (unsigned extra : kLockVariants) XGrabKey(dpy, code, mods | extra, root, True, GrabModeAsync, GrabModeAsync);
    if (trap.sync() != 0) {
      for (unsigned extra : kLockVariants) XUngrabKey(dpy, code, mods | extra, root);
      XSync(dpy, False);
      return fail("another program holds {}", text);
    }
    return Grab{text, *s, code, mods};
  }

  Result<void> apply(const Request& r) {
    auto s = parse_shortcut(r.text);
    if (!s) return r.add ? fail("{} is not a shortcut", vlog::one_line(r.text)) : Result<void>{};
    std::lock_guard lock(grabs_mutex);
    auto it = std::find_if(grabs.begin(), grabs.end(), [&](const Grab& g) { return g.parsed == *s; });
    if (r.add) {
      if (it != grabs.end()) return {};
      auto g = grab(r.text);
      if (!g) return fail(g.error());
      grabs.push_back(std::move(*g));
      return {};
    }
    if (it == grabs.end()) return {};
    for (unsigned extra : kLockVariants) XUngrabKey(dpy, it->code, it->mods | extra, DefaultRootWindow(dpy));
    XSync(dpy, False);
    grabs.erase(it);
    return {};
  }

  void serve_requests() {
    std::deque<Request> batch;
    {
      std::lock_guard lock(requests_mutex);
      batch.swap(requests);
    }
    for (auto& r : batch) r.done.set_value(apply(r));
  }

  void loop() {
    pthread_setname_np(pthread_self(), "global-shortcuts");
    std::optional<Grab> held;
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress) {
          unsigned mods = ev.xkey.state & kWatchedMods;
          std::optional<Grab> hit;
          {
            std::lock_guard lock(grabs_mutex);
            for (const auto& g : grabs)
              if (g.code == ev.xkey.keycode && g.mods == mods) hit = g;
          }
          if (hit) {
            held = hit;
            handler(hit->text, true);
          }
        } else if (ev.type == KeyRelease && held && held->code == ev.xkey.keycode) {
          // The modifiers may already be up: the release belongs to the
          // shortcut whose key went down.
          std::string text = held->text;
          held.reset();
          handler(text, false);
        }
      }
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[0].revents & (POLLERR | POLLHUP))) break;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
        if (stopping) break;
        serve_requests();
      }
    }
    running = false;
    // Callers still waiting hear that nothing was done.
    std::lock_guard lock(requests_mutex);
    closed = true;
    for (auto& r : requests) r.done.set_value(fail("global shortcuts are not grabbed any more"));
    requests.clear();
  }

  Result<void> ask(bool add, const std::string& text) {
    if (!running) return fail("global shortcuts need a display");
    std::future<Result<void>> answer;
    {
      std::lock_guard lock(requests_mutex);
      if (closed) return fail("global shortcuts are not grabbed any more");
      requests.push_back(Request{add, text, {}});
      answer = requests.back().done.get_future();
    }
    char b = 1;
    if (::write(wake[1], &b, 1) != 1) return fail("could not reach the shortcut thread");
    return answer.get();
  }

  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      char b = 1;
      ssize_t w = ::write(wake[1], &b, 1);
      (void)w;
      thread.join();
    }
    if (dpy) XCloseDisplay(dpy);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalShortcuts::~GlobalShortcuts() = default;

bool GlobalShortcuts::active() const { return impl_->running; }

std::vector<std::string> GlobalShortcuts::grabbed() const {
  std::lock_guard lock(impl_->grabs_mutex);
  std::vector<std::string> out;
  for (const auto& g : impl_->grabs) out.push_back(g.text);
  return out;
}

Result<void> GlobalShortcuts::add(const std::string& shortcut) { return impl_->ask(true, shortcut); }
Result<void> GlobalShortcuts::remove(const std::string& shortcut) { return impl_->ask(false, shortcut); }

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::start(const std::vector<std::string>& shortcuts, GrabHandler handler,
                                                        const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  // Here, on the thread that starts the shell, before other threads use X.
  x11::install_error_handler();
  impl->dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!impl->dpy) {
    vlog::info("shortcuts", "no X display -- global shortcuts are not grabbed");
    return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
  }
  Display* dpy = impl->dpy;
  for (const auto& text : shortcuts) {
    auto g = impl->grab(text);
    if (g) {
      impl->grabs.push_back(std::move(*g));
      continue;
    }
    if (!parse_shortcut(text)) vlog::info("shortcuts", "{} is not a shortcut -- not grabbed", vlog::one_line(text));
    else if (g.error().starts_with("another program"))
      vlog::info("shortcuts", "{} is held by another program -- not grabbed", text);
    else vlog::info("shortcuts", "{} -- not grabbed", g.error());
  }
  // Without this a held key repeats as release and press pairs.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  XFlush(dpy);
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    vlog::info("shortcuts", "could not start the shortcut thread -- global shortcuts are not grabbed");
    impl->grabs.clear();
    return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
  }
  impl->running = true;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
}

}  // namespace shell
