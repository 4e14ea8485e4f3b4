// Our own X CLIPBOARD owner: a hidden window on its own connection whose
// thread answers other apps' requests (TARGETS and each offered format,
// INCR for large ones), and snapshots of another owner's formats read on a
// connection of their own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"
#include "platform/x11.h"

namespace clip {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSnapshotCap = 32u << 20;
// Larger answers go in INCR pieces of this size.
constexpr size_t kChunk = 256u << 10;

// Waits for an event of `type` on `w` for at most `ms`.
bool wait_event(Display* d, Window w, int type, XEvent& ev, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (XCheckTypedWindowEvent(d, w, type, &ev)) return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 20);
  }
  return false;
}

// A whole property (deleting it, which asks an INCR sender for more).
std::optional<std::pair<Atom, std::string>> take_property(Display* d, Window w, Atom prop) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, (kSnapshotCap + 3) / 4, True, AnyPropertyType, &type, &format, &n, &after,
                         &data) != Success)
    return std::nullopt;
  std::string bytes;
  if (data && format == 8) bytes.assign(reinterpret_cast<char*>(data), n);
  if (data && format == 32) {
    // Lists of atoms and numbers arrive as longs.
    auto* items = reinterpret_cast<long*>(data);
    for (unsigned long i = 0; i < n; ++i) bytes.append(reinterpret_cast<const char*>(&items[i]), sizeof(long));
  }
  if (data) XFree(data);
  return std::pair{type, bytes};
}

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(Display* d) : d_(d) {
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    incr_ = XInternAtom(d_, "INCR", False);
    XFlush(d_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~X11Clipboard() override {
    running_ = false;
    wake();
    thread_.join();
    if (wake_ >= 0) close(wake_);
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }

  Snapshot snapshot() override {
    {
      std::lock_guard lock(mu_);
      if (owned_) return Snapshot{offer_, true};
    }
    Snapshot out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) == None) {
      XCloseDisplay(d);
      return out;
    }
    out.owned = true;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const Atom prop = XInternAtom(d, "QUILLET_SNAPSHOT", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    auto convert = [&](Atom target) -> std::optional<std::pair<Atom, std::string>> {
      XDeleteProperty(d, w, prop);
      XConvertSelection(d, clipboard, target, prop, w, CurrentTime);
      XFlush(d);
      const auto deadline = Clock::now() + std::chrono::seconds(1);
      XEvent ev;
      if (!wait_event(d, w, SelectionNotify, ev, 1000) || ev.xselection.property == None) return std::nullopt;
      // Property events of earlier reads (and the owner's answer itself)
      // came before the notice: an INCR read that took one of them for its
      // first piece would read an empty property and stop with nothing.
      while (XCheckTypedWindowEvent(d, w, PropertyNotify, &ev)) {
      }
      auto first = take_property(d, w, prop);
      if (!first || first->first != incr) return first;
      std::string all;
      while (Clock::now() < deadline) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (!wait_event(d, w, PropertyNotify, ev, std::max(left, 1))) return std::nullopt;
        if (ev.xproperty.atom != prop || ev.xproperty.state != PropertyNewValue) continue;
        auto piece = take_property(d, w, prop);
        if (!piece) return std::nullopt;
        if (piece->second.empty()) return std::pair{piece->first, all};
        all += piece->second;
        if (all.size() > kSnapshotCap) return std::nullopt;
      }
      return std::nullopt;
    };
    size_t total = 0;
    if (auto list = convert(XInternAtom(d, "TARGETS", False))) {
      const auto* atoms = reinterpret_cast<const long*>(list->second.data());
      const size_t count = list->second.size() / sizeof(long);
      for (size_t i = 0; i < count; ++i) {
        const Atom a = static_cast<Atom>(atoms[i]);
        char* name = XGetAtomName(d, a);
        const std::string n = name ? name : "";
        if (name) XFree(name);
        // Not data: the list itself and the protocol's own targets.
        if (n.empty() || n == "TARGETS" || n == "MULTIPLE" || n == "TIMESTAMP" || n == "SAVE_TARGETS" ||
            n == "DELETE" || n == "INCR")
          continue;
        auto data = convert(a);
        if (!data) continue;
        total += data->second.size();
        if (total > kSnapshotCap) break;
        out.targets.emplace_back(n, std::move(data->second));
      }
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return out;
  }

  bool offer(Targets targets) override {
    std::lock_guard lock(mu_);
    offer_ = std::move(targets);
    offer_atoms_.clear();
    for (const auto& [name, _] : offer_) offer_atoms_.push_back(XInternAtom(d_, name.c_str(), False));
    fetched_ = false;
    XSetSelectionOwner(d_, clipboard_, win_, CurrentTime);
    XFlush(d_);
    owned_ = XGetSelectionOwner(d_, clipboard_) == win_;
    wake();
    return owned_;
  }

  void release() override {
    std::lock_guard lock(mu_);
    if (owned_) XSetSelectionOwner(d_, clipboard_, None, CurrentTime);
    XFlush(d_);
    owned_ = false;
    offer_.clear();
    offer_atoms_.clear();
    wake();
  }

  bool wait_fetched(int64_t min_ms, int64_t max_ms) override {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(min_ms));
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, start + std::chrono::milliseconds(max_ms), [this] { return fetched_ || !owned_; });
    return fetched_;
  }

 private:
  struct Transfer {
    Atom property, type;
    std::string data;
    size_t offset = 0;
  };

  // Tells the serving thread to look again: a call on another thread may
  // have read our events off the connection into Xlib's queue, where poll
  // does not see them, and the destructor ends the thread this way.
  void wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }

  // Sleeps until the X server sends something or wake() is called: a held
  // clipboard costs nothing while nobody pastes.
  void serve() {
    while (running_) {
      {
        std::lock_guard lock(mu_);
        while (XPending(d_)) {
          XEvent ev;
          XNextEvent(d_, &ev);
          if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
          else if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) owned_ = false, cv_.notify_all();
          else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) next_piece(ev.xproperty);
        }
      }
      pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      // Without an eventfd the thread falls back to looking ten times a second.
      if (poll(p, wake_ >= 0 ? 2 : 1, wake_ >= 0 ? -1 : 100) > 0 && (p[1].revents & POLLIN)) {
        uint64_t n = 0;
        (void)!read(wake_, &n, sizeof n);
      }
    }
  }

  // Caller holds mu_.
  void answer(const XSelectionRequestEvent& rq) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = rq.requestor;
    reply.selection = rq.selection;
    reply.target = rq.target;
    reply.time = rq.time;
    reply.property = None;
    const Atom prop = rq.property == None ? rq.target : rq.property;
    if (rq.selection == clipboard_ && owned_) {
      if (rq.target == targets_) {
        std::vector<Atom> list{targets_};
        list.insert(list.end(), offer_atoms_.begin(), offer_atoms_.end());
        XChangeProperty(d_, rq.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = prop;
      } else {
        for (size_t i = 0; i < offer_atoms_.size(); ++i) {
          if (offer_atoms_[i] != rq.target) continue;
          const std::string& data = offer_[i].second;
          if (data.size() > kChunk) {
            // INCR: announce the size, then one piece per deleted property.
            XSelectInput(d_, rq.requestor, PropertyChangeMask);
            long size = static_cast<long>(data.size());
            XChangeProperty(d_, rq.requestor, prop, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
            transfers_[rq.requestor] = Transfer{prop, rq.target, data, 0};
          } else {
            XChangeProperty(d_, rq.requestor, prop, rq.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
          }
          reply.property = prop;
          fetched_ = true;
          cv_.notify_all();
          break;
        }
      }
    }
    XSendEvent(d_, rq.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  void next_piece(const XPropertyEvent& pe) {
    auto it = transfers_.find(pe.window);
    if (it == transfers_.end() || it->second.property != pe.atom) return;
    Transfer& t = it->second;
    const size_t n = std::min(kChunk, t.data.size() - t.offset);
    XChangeProperty(d_, pe.window, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data.data() + t.offset), static_cast<int>(n));
    t.offset += n;
    // The last, empty piece ends the transfer.
    if (n == 0) {
      XSelectInput(d_, pe.window, NoEventMask);
      transfers_.erase(it);
    }
    XFlush(d_);
  }

  Display* d_;
  Window win_ = 0;
  Atom clipboard_, targets_, incr_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  int wake_ = -1;  // eventfd that wakes serve()
  std::mutex mu_;
  std::condition_variable cv_;
  Targets offer_;
  std::vector<Atom> offer_atoms_;
  bool owned_ = false;
  bool fetched_ = false;
  std::map<Window, Transfer> transfers_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> open_x11() {
  XInitThreads();
  // A reader that gives up halfway and destroys its window makes our next
  // piece fail with BadWindow; Xlib's own handler would end the process.
  x11::install_error_handler();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no X display for the clipboard");
  return std::unique_ptr<Clipboard>(new X11Clipboard(d));
}

namespace {
std::mutex g_held_mutex;
std::unique_ptr<Clipboard>& held_owner() {
  static std::unique_ptr<Clipboard> owner;
  return owner;
}
}  // namespace

Result<void> hold_text(const std::string& text) {
  std::lock_guard lock(g_held_mutex);
  auto& owner = held_owner();
  if (!owner) {
    auto opened = open_x11();
    if (!opened) return fail("there is no display to hold the clipboard");
    owner = std::move(*opened);
  }
  if (!owner->offer({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}, {"text/plain", text}}))
    return fail("the X server did not give us the clipboard");
  return {};
}

void release_held_for_tests() {
  std::lock_guard lock(g_held_mutex);
  held_owner().reset();
}

}  // namespace clip
