#pragma once
// An accessibility tree held in memory: the same interface as the AT-SPI
// implementation, for tests and benchmarks of the capture code.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atspi.h"
#include "platform/keys.h"

namespace ax {

struct MemNode : Node, std::enable_shared_from_this<MemNode> {
  std::string role;  // empty: no role
  std::optional<std::string> subrole, title, value, description, url, document;
  std::optional<std::pair<double, double>> size;
  std::vector<std::string> classes;
  std::vector<std::shared_ptr<MemNode>> kids;
  bool batch_fails = false;     // the six-attribute read fails
  bool children_fail = false;   // the AXChildren read fails
  bool shown = true;            // the app says it is on screen
  bool text_runs = false;       // its children are the pieces of its own text
  // Runs before every read of this element (a test's clock, a slow app).
  std::function<void()> on_read;

  // A box: `value` is its text when `has_text` (the Text interface).
  bool has_text = false;
  bool hides_text = false;     // Text answers the count but not the text
  bool editable = false;
  bool edit_iface = true;      // EditableText (insert, delete, paste)
  bool takes_focus = true;     // focus() moves the focus here
  int64_t caret = 0;
  std::optional<Range> selection;
  std::optional<std::string> placeholder;
  std::weak_ptr<MemNode> label;
  std::optional<Frame> frame;
  std::weak_ptr<MemNode> up;
  // Keys the box reacts to (a chat that sends on Return, a list that tags
  // on Tab); without them Return and Tab do nothing.
  std::function<void(MemNode&)> on_return, on_tab;

  // Builder helpers.
  std::shared_ptr<MemNode> add(std::shared_ptr<MemNode> child) {
    child->up = weak_from_this();
    kids.push_back(child);
    return child;
  }
};
using MemRef = std::shared_ptr<MemNode>;

// A node with a role and, optionally, a value.
MemRef node(std::string role, std::optional<std::string> value = std::nullopt);
// A node with a role, title and description.
MemRef titled(std::string role, std::optional<std::string> title, std::optional<std::string> description = std::nullopt);

class MemoryTree final : public Accessibility {
 public:
  struct App {
    AppInfo info;
    MemRef element;  // role "AXApplication"; its children hold the windows
    MemRef focused;  // focused window (optional)
    bool windows_fail = false;
    bool on_bus = true;  // false: its windows show, but it never joined the bus
  };

  void add_app(App app);
  void remove_app(int pid);
  void set_front(std::optional<int> pid);
  // An active window that names no process, by its class.
  void set_front_without_process(std::optional<std::string> window_class) { no_process_front_ = std::move(window_class); }
  std::optional<std::string> front_window_without_process() override { return no_process_front_; }
  void set_trusted(bool t) { trusted_ = t; }
  void notify(uint64_t n = 1) { notes_ += n; }
  // Number of six-attribute reads made so far.
  uint64_t batch_reads() const { return batch_reads_; }
  // The last web-accessibility write per pid (true/false).
  std::map<int, bool> web_switch_for_tests() const;
  int watched_pid() const { return watched_; }

  bool trusted() override { return trusted_; }
  std::optional<AppInfo> front_app() override;
  std::vector<AppInfo> running_apps() override;
  std::optional<int64_t> idle_ms() override { return idle_ms_.load(); }
  void set_idle_ms(int64_t ms) { idle_ms_ = ms; }
  std::optional<Element> application(int pid) override;
  Result<std::vector<Element>> windows(const Element& app) override;
  std::optional<Element> focused_window(const Element& app) override;
  std::optional<Element> main_window(const Element& app) override;
  std::optional<Batch> read_batch(const Element& e) override;
  std::optional<std::string> string_attr(const Element& e, std::string_view name) override;
  std::optional<std::vector<Element>> children(const Element& e) override;
  std::vector<std::string> dom_classes(const Element& e) override;
  // Reads nothing ahead: runs `on_prefetch` with the time it was given (a
  // test's slow read-ahead).
  void prefetch(const Element&, uint64_t, uint64_t, int64_t max_ns, bool, const ReadStop&,
                const LeaveOut&) override {
    if (on_prefetch) on_prefetch(max_ns);
  }
  std::function<void(int64_t max_ns)> on_prefetch;
  bool set_web_accessibility(const Element& app, bool chromium, bool on) override;

  // The focused element, answered while its app is in front.
  void set_focus(MemRef e);
  std::optional<Element> focused_element() override;
  std::optional<Element> parent(const Element& e) override;
  std::optional<std::string> text(const Element& e) override;
  std::optional<int64_t> character_count(const Element& e) override;
  std::optional<Range> selected_range(const Element& e) override;
  bool set_selected_range(const Element& e, Range r) override;
  std::optional<std::string> placeholder(const Element& e) override;
  std::optional<Element> label_element(const Element& e) override;
  bool editable(const Element& e) override;
  std::optional<Frame> frame(const Element& e) override;
  bool focus(const Element& e) override;
  bool insert_text(const Element& e, int64_t at, std::string_view t) override;
  bool delete_text(const Element& e, Range r) override;
  bool paste_text(const Element& e, int64_t at) override;
  // What paste_text and Control+V put in.
  void set_clipboard(std::string t);
  std::string clipboard() const;
  Result<void> watch(int pid) override;
  uint64_t take_notifications() override { return notes_.exchange(0); }

 private:
  const App* find(const Element& app) const;
  mutable std::mutex mu_;
  std::vector<App> apps_;
  std::optional<int> front_;
  std::optional<std::string> no_process_front_;
  std::map<int, bool> web_;
  MemRef focus_;
  std::string clipboard_;
  std::atomic<bool> trusted_{true};
  std::atomic<uint64_t> notes_{0};
  std::atomic<uint64_t> batch_reads_{0};
  std::atomic<int> watched_{0};
  // No input for a minute unless a test says otherwise.
  std::atomic<int64_t> idle_ms_{60000};
};

// Keys on the in-memory tree's focused box, as an app would take them:
// characters go in at the caret (over a selection), Backspace removes the
// selection or one user-perceived character, Control+A selects all, Right
// moves the caret, Control+V pastes the tree's clipboard, Return and Tab
// run the box's handlers.
class MemoryKeyboard final : public keys::Keyboard {
 public:
  explicit MemoryKeyboard(MemoryTree& tree) : tree_(tree) {}
  bool press(uint16_t code, bool control = false) override;
  bool type_text(std::string_view text, keys::LineBreak line_break = keys::LineBreak::ShiftReturn) override;
  // Every key as "return", "tab", "backspace", "ctrl+a", "ctrl+v", "right"
  // or "text:<typed>".
  std::vector<std::string> log;
  bool broken = false;  // every post fails

 private:
  MemoryTree& tree_;
};

}  // namespace ax
