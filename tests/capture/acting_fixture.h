#pragma once
// Acting in other apps against the in-memory tree: one app "Fixture" in
// front with a window and a text box, its keyboard, a window list of our
// own, a clipboard in memory, and pauses that move a test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "capture/screen_look.h"
#include "core/clock.h"
#include "core/text.h"
#include "platform/atspi_memory.h"

namespace acting_test {

class MemoryWindows final : public x11::Windows {
 public:
  std::vector<x11::StackedWindow> list;  // front first
  std::optional<int> active;
  // Windows that ignore the first activation request.
  std::map<unsigned long, int> stubborn;
  std::vector<unsigned long> activated;

  std::vector<x11::StackedWindow> stacking() override { return list; }
  bool activate(unsigned long id) override {
    activated.push_back(id);
    if (stubborn[id]-- > 0) return true;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.id == id; });
    if (it == list.end()) return false;
    auto w = *it;
    w.on_screen = true;
    list.erase(it);
    list.insert(list.begin(), w);
    active = w.pid;
    return true;
  }
  std::optional<int> active_pid() override { return active; }
};

class MemoryClipboard final : public clip::Clipboard {
 public:
  clip::Snapshot now;
  std::vector<clip::Targets> offers;
  bool fetched = true;
  clip::Snapshot snapshot() override { return now; }
  ax::MemoryTree* tree = nullptr;  // Ctrl+V there pastes the plain text
  bool offer(clip::Targets t) override {
    offers.push_back(t);
    for (const auto& [k, v] : t)
      if (k == "UTF8_STRING" && tree) tree->set_clipboard(v);
    now = clip::Snapshot{std::move(t), true};
    return true;
  }
  void release() override { now = {}; }
  bool wait_fetched(int64_t, int64_t) override { return fetched; }
  // The plain text an entry would paste.
  std::string plain() const {
    for (const auto& [k, v] : now.targets)
      if (k == "UTF8_STRING") return v;
    return "";
  }
};

class Acting : public ::testing::Test {
 protected:
  // Above the kernel's highest pid (2^22), so the fixture's app is never
  // this test's own process, whose windows are skipped as ours.
  static constexpr int kPid = (1 << 22) + 4242;

  void SetUp() override {
    vclock::install(&clock);
    tree = std::make_shared<ax::MemoryTree>();
    keyboard = std::make_shared<ax::MemoryKeyboard>(*tree);
    windows = std::make_shared<MemoryWindows>();
    board = std::make_shared<MemoryClipboard>();
    board->tree = tree.get();
    window = ax::titled("AXWindow", "Chat");
    box = window->add(text_box("Message"));
    ax::MemoryTree::App app;
    app.info = ax::AppInfo{kPid, "Fixture", "fixture", std::nullopt};
    app.element = ax::node("AXApplication");
    app.element->add(window);
    app.focused = window;
    tree->add_app(app);
    tree->set_front(kPid);
    tree->set_focus(box);
    windows->list = {x11::StackedWindow{7, kPid, "Chat", 0, 0, 900, 700, true}};
    windows->active = kPid;
    auto d = std::make_shared<screen_look::Desk>();
    d->ax = tree;
    d->keys = keyboard;
    d->windows = windows;
    d->clipboard = board;
    d->pause = [this](int64_t ms) {
      clock.advance_ms(ms);
      if (on_pause) on_pause();
    };
    screen_look::install_desk(d);
    screen_look::set_typed_draft(std::nullopt);
  }
  void TearDown() override {
    screen_look::install_desk(nullptr);
    screen_look::set_typed_draft(std::nullopt);
    vclock::install(nullptr);
  }

  static ax::MemRef text_box(std::string title, std::string value = "") {
    auto b = ax::titled("AXTextField", std::move(title));
    b->has_text = true;
    b->editable = true;
    b->value = value;
    b->caret = static_cast<int64_t>(text::char_count(value));
    b->frame = ax::Frame{10, 600, 600, 30};
    return b;
  }

  vclock::ManualClock clock;
  std::shared_ptr<ax::MemoryTree> tree;
  std::shared_ptr<ax::MemoryKeyboard> keyboard;
  std::shared_ptr<MemoryWindows> windows;
  std::shared_ptr<MemoryClipboard> board;
  ax::MemRef window, box;
  std::function<void()> on_pause;
};

}  // namespace acting_test
