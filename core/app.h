#pragma once
// The application handle every subsystem gets: event emission, the state
// registry, posting to the main loop, windows, shortcuts, restart and exit.
// The window shell and the headless shell (app/) implement it; nothing below
// app/ knows which one runs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fatal.h"
#include "core/result.h"

namespace shell {

using json = nlohmann::json;

// The readable name of a type ("storage::Storage").
std::string type_name(const std::type_info& t);

// Shared objects that live for the whole run, one per type.
class StateRegistry {
 public:
  // Registers `object` under its type. A second registration of a type keeps
  // the first object and drops the new one; the answer says which happened.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    return put(typeid(T), std::static_pointer_cast<void>(std::move(object)));
  }
  // Like manage, but a second registration stops the program with
  // "state for type '{}' is already being managed".
  template <class T>
  void manage_once(std::shared_ptr<T> object) {
    put_once(typeid(T), std::static_pointer_cast<void>(std::move(object)));
  }
  // The registered object, or "state() called before manage() for {}".
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    auto p = get(typeid(T));
    if (!p) return fail("state() called before manage() for {}", type_name(typeid(T)));
    return std::static_pointer_cast<T>(p);
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(get(typeid(T)));
  }
  // Between these two the setup sequence is still registering objects: a
  // command arriving then waits for the state it needs instead of being
  // refused. A registry whose setup never began (a test's) never waits.
  void setup_begins();
  void setup_ends();
  bool in_setup() const;

 private:
  bool put(std::type_index t, std::shared_ptr<void> object);
  void put_once(std::type_index t, std::shared_ptr<void> object);
  std::shared_ptr<void> get(std::type_index t) const;

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
  bool setup_begun_ = false;
  bool setup_ended_ = false;
};

// A window made by the shell: the main window or a panel.
struct WindowSpec {
  std::string label;
  std::string page;  // path of an embedded page, with its query
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool accepts_keys = true;
  // Its page runs code we did not write (in a sandboxed frame): it gets a
  // web process of its own rather than the one the other pages share.
  bool own_process = false;
};

// Called with true on press and false on release.
using ShortcutHandler = std::function<void(const std::string& shortcut, bool pressed)>;
using Listener = std::function<void(const json& payload)>;

// Event names: letters, digits and "-", "/", ":", "_" only.
bool valid_event_name(std::string_view name);

class App {
 public:
  virtual ~App() = default;

  StateRegistry& registry() { return registry_; }
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    return registry_.state<T>();
  }
  // The registered object; a lookup before registration is fatal (start-up
  // registers every object before a window can call).
  template <class T>
  std::shared_ptr<T> state_or_fatal() const {
    auto p = registry_.state<T>();
    if (!p) vfatal::fatal(p.error());
    return *p;
  }

  // Serialises `payload` and delivers it to every window and to the core's
  // own listeners. A name with other characters than letters, digits and
  // "-", "/", ":", "_" is refused and nothing is sent.
  Result<void> emit(std::string_view event, const json& payload = nullptr);
  // The same for a payload whose keys must reach the pages in the order
  // they were written (records with a declared key order).
  Result<void> emit_ordered(std::string_view event, const nlohmann::ordered_json& payload);
  // The same for a payload already written as JSON text (the records that
  // lower layers hand up as text): its keys keep their written order; text
  // that is not JSON is sent as null.
  Result<void> emit_text(std::string_view event, std::string_view payload_json);
  // Core listeners. The program's own listen for the app's whole life; a
  // test that outlives its listener's captures takes it off by the id.
  int64_t listen(std::string event, Listener listener);
  void unlisten_for_tests(int64_t id);

  // Runs `task` on the main thread (the event loop's thread) and returns at
  // once. False when the loop no longer takes tasks.
  virtual bool post_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Windows by label.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  // False for a window that does not exist.
  virtual bool window_visible(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // System-wide shortcuts in the "alt+a" form.
  virtual Result<void> register_shortcut(const std::string& shortcut) = 0;
  virtual Result<void> unregister_shortcut(const std::string& shortcut) = 0;
  void set_shortcut_handler(ShortcutHandler handler);

  // Ends the process after the orderly exit steps; a restart starts the
  // same program again with the same arguments.
  virtual void request_exit(int code) = 0;
  virtual void request_restart() = 0;

  // True for the window-less shell.
  virtual bool headless() const = 0;

  // The look window as a see-through overlay over the main monitor.
  // "make" turns it into one (override-redirect, never focused);
  // "through" lets every click through to the apps below (an empty input
  // shape), "clickable" takes clicks again; "show" and "hide" map and unmap
  // it. Call on the main thread. A shell without windows does nothing.
  enum class OverlayOp { make, show, hide, through, clickable };
  virtual void overlay(std::string_view label, OverlayOp op) {
    (void)label;
    (void)op;
  }
  // The main monitor in points with its scale factor; zeros when unknown.
  struct Screen {
    double x = 0, y = 0, width = 0, height = 0;
    int scale = 1;
  };
  virtual Screen main_screen() const { return {}; }

  // Small windows the program places itself (the notch island, the helper
  // card). Rectangles and points are in the desktop's logical pixels, origin
  // at its top-left corner, y growing down. Call on the main thread. A shell
  // without windows does nothing and knows no monitor, frame or pointer.
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
  };
  struct Monitor {
    Rect frame;
    Rect workarea;  // the frame less the desktop's panels
  };
  // The monitors, the primary one first.
  virtual std::vector<Monitor> monitors() const { return {}; }
  virtual Result<void> set_window_frame(std::string_view label, const Rect& frame) {
    (void)label;
    (void)frame;
    return {};
  }
  virtual Result<void> move_window(std::string_view label, double x, double y) {
    (void)label;
    (void)x;
    (void)y;
    return {};
  }
  virtual std::optional<Rect> window_frame(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // True lets every click through to what lies below (an empty input
  // shape); false takes clicks again.
  virtual void set_click_through(std::string_view label, bool through) {
    (void)label;
    (void)through;
  }
  // Shows the window above the others without taking the focus from the
  // app the user is in.
  virtual Result<void> show_without_focus(std::string_view label) {
    (void)label;
    return {};
  }
  // Without a compositor a see-through window cannot be see-through: it is
  // then drawn only inside `area` (relative to the window; none draws all
  // of it). A composited desktop draws the whole window as the page paints it.
  virtual void set_drawn_area(std::string_view label, const std::optional<Rect>& area) {
    (void)label;
    (void)area;
  }
  struct Point {
    double x = 0, y = 0;
  };
  virtual std::optional<Point> pointer_position() const { return std::nullopt; }
  // Runs `task` once on the main thread after `delay_ms`; returns at once.
  // A shell without a timer of its own posts it at once: a thread left
  // waiting could outlive the handle.
  virtual void post_main_later(int delay_ms, std::function<void()> task);
  // Runs `task` on the main thread every `interval_ms` for the rest of the run.
  virtual void every_on_main(int interval_ms, std::function<void()> task) {
    (void)interval_ms;
    (void)task;
  }
  // Changes of the desktop, reported on the main thread: the monitors
  // changed, a window of ours was moved or resized (its label), the
  // current workspace changed.
  enum class DesktopChange { monitors, window_moved, workspace };
  using DesktopWatcher = std::function<void(DesktopChange change, const std::string& label)>;
  virtual void watch_desktop(DesktopWatcher watcher) { (void)watcher; }
  // Floating panels. A panel is turned into one once, right after it is
  // built: not resizable, kept above, on every workspace, without taskbar
  // or pager entry, and taking keys as `keys` says (never; whenever it is
  // shown; only once the user clicks into it). Call on the main thread.
  enum class PanelKeys { never, when_shown, once_clicked };
  virtual void make_panel(std::string_view label, PanelKeys keys) {
    (void)label;
    (void)keys;
  }
  // Shows a panel and raises it above the others; only a panel that takes
  // keys when shown gets the focus. Main thread.
  virtual Result<void> present_window(std::string_view label) { return show_window(label); }
  virtual Result<void> resize_window(std::string_view label, double width, double height) {
    (void)label;
    (void)width;
    (void)height;
    return {};
  }
  // The monitor the window is on; none when unknown.
  virtual std::optional<Monitor> window_monitor(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // The window's outer frame (with what the window manager draws around
  // it) in physical pixels, and its scale factor.
  virtual std::optional<Rect> window_outer_frame(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  virtual std::optional<double> window_scale(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // Lets the user move the window with the pointer's held button, as a
  // title bar would.
  virtual void begin_window_drag(std::string_view label) { (void)label; }
  // Lays the page out and paints it again.
  virtual void redraw_window(std::string_view label) { (void)label; }
  // The main window's onboarding shape.
  struct WindowShape {
    bool maximized = false, fullscreen = false;
  };
  virtual std::optional<WindowShape> window_shape(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  virtual void set_window_resizable(std::string_view label, bool resizable, double min_width, double min_height) {
    (void)label;
    (void)resizable;
    (void)min_width;
    (void)min_height;
  }
  // What the window manager and the X server say about a shown window.
  struct WindowReport {
    bool visible = false, unoccluded = false, focused = false, on_current_workspace = false;
    bool sticky = false, above = false;
    double opacity = 1;
    Rect frame;
  };
  virtual std::optional<WindowReport> window_report(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // Whether a compositor draws see-through windows.
  virtual bool composited() const { return false; }
  // Whether the desktop was found to have no tray for the app's icon.
  virtual bool tray_missing() const { return false; }

  // Takes the user's latest press of a mouse button (or touch) on the
  // window's page, when it came within `kPressFreshNs` and no call took it
  // before. A page may run code it did not write in a frame, and that code
  // can post clicks but cannot press a button; a call that stands for a
  // click takes a press first. A shell that sees no presses has none.
  static constexpr int64_t kPressFreshNs = 5'000'000'000;
  virtual bool take_user_press(std::string_view label) {
    (void)label;
    return false;
  }

  // The desktop's own file chooser, shown on the main thread while the
  // caller waits for the user: the chosen paths in the chooser's order;
  // empty when the user cancelled, when called on the main thread (it would
  // wait on itself) or when the shell has no windows.
  struct FileChoice {
    std::string title;
    bool folders = false;                 // folders may be chosen besides files
    bool several = false;                 // more than one item at once
    std::vector<std::string> extensions;  // files offered, any letter case; empty: all
  };
  virtual std::vector<std::string> choose_files(const FileChoice& choice) {
    (void)choice;
    return {};
  }

  // Opens an outside address in the user's browser through the shell.
  // Fails with the reason when no browser could be started.
  Result<void> open_url(const std::string& url);

 protected:
  // Hands one serialised event to every window of this shell.
  virtual void deliver_to_windows(const std::string& event, const std::string& payload_json) = 0;
  void on_shortcut(const std::string& shortcut, bool pressed);
  // The shell's own way to open an address; a shell without one refuses.
  virtual Result<void> open_url_in_browser(const std::string& url);

 private:
  void notify_listeners(const std::string& name, const json& payload);
  StateRegistry registry_;
  std::mutex listeners_mutex_;
  int64_t next_listener_ = 1;
  std::map<int64_t, std::pair<std::string, Listener>> listeners_;
  std::mutex shortcut_mutex_;
  ShortcutHandler shortcut_handler_;
};

}  // namespace shell
