// What the reader takes of real GTK widgets over the accessibility bus:
// only what shows, each label's words apart from its neighbour's, and no
// status bar; and it asks the app nothing of what is inside a closed
// popover or a sidebar deck.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/tree.h"
#include "platform/atspi.h"
#include "tests/capture/call_watch.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;

std::string joined(const capture::WindowRead& r) {
  std::string all;
  for (const auto& t : r.texts) all += t + "\n";
  return all;
}

// The fixture's window, once the accessibility bus shows it.
std::optional<ax::Element> fixture_window(ax::Accessibility& ax, const rig::Child& app) {
  std::optional<ax::Element> window;
  rig::wait_until([&] {
    auto a = ax.application(app.pid());
    if (a) window = ax.focused_window(*a);
    return window.has_value();
  });
  return window;
}

TEST(RigShows, OnlyWhatShowsWithEachLabelsWordsApart) {
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Child app;
  ASSERT_TRUE(desktop.start_fixture(app));
  // A long closed menu, as a text editor's language menu is.
  constexpr int kItems = 400;
  std::string menu = "popover ABAP|Ada|Python|Vala";
  for (int i = 0; i < kItems; ++i) menu += fmt::format("|Language {}", i);
  for (const std::string& cmd : {std::string("labels 15 words, 104 characters|Default Page Style|English (USA)"),
                                menu, std::string("hidden Words of a hidden panel"),
                                std::string("statusbar Ln 1, Col 1"),
                                std::string("field subject Quarterly numbers draft")}) {
    app.send(cmd);
    ASSERT_TRUE(app.expect("ok")) << cmd;
  }
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  auto& ax = **bus;
  const auto window = fixture_window(ax, app);
  ASSERT_TRUE(window);
  capture::WindowRead r;
  ASSERT_TRUE(rig::wait_until([&] {
    r = capture::read_window_tree(ax, *window);
    return joined(r).find("Quarterly numbers draft") != std::string::npos;
  })) << joined(r);
  const std::string all = joined(r);
  EXPECT_NE(all.find("15 words, 104 characters Default Page Style English (USA)"), std::string::npos) << all;
  for (const char* hidden : {"Python", "Vala", "hidden panel", "Ln 1, Col 1"})
    EXPECT_EQ(all.find(hidden), std::string::npos) << hidden << " in " << all;

  // Another read asks the app about what shows, not about each item of the
  // closed menu (which had cost several calls an item, every read).
  rig::CallWatch watch;
  ASSERT_TRUE(watch.ok());
  const int before = watch.calls();
  r = capture::read_window_tree(ax, *window);
  EXPECT_NE(joined(r).find("Quarterly numbers draft"), std::string::npos) << joined(r);
  const int during = watch.calls() - before;
  EXPECT_GT(during, 0);
  EXPECT_LT(during, kItems / 2) << "calls in one read";
}

// A sidebar deck docked beside the document is neither read nor asked for
// its children, not even at the first read: an app builds an accessible
// for each child it is asked for, and an office suite rebuilds its deck's
// panels, announcing every part, each time the user starts or ends typing
// into a cell.
TEST(RigShows, NothingInsideASidebarDeckIsAskedFor) {
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Child app;
  ASSERT_TRUE(desktop.start_fixture(app));
  constexpr int kLabels = 300;
  std::string deck = "deck Properties Character";
  for (int i = 0; i < kLabels; ++i) deck += fmt::format("|Font size {}", i);
  app.send(deck);
  ASSERT_TRUE(app.expect("ok"));
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  auto& ax = **bus;
  const auto window = fixture_window(ax, app);
  ASSERT_TRUE(window);
  rig::CallWatch watch;
  ASSERT_TRUE(watch.ok());
  const int before = watch.calls();
  capture::WindowRead r;
  ASSERT_TRUE(rig::wait_until([&] {
    r = capture::read_window_tree(ax, *window);
    return joined(r).find("Notes beside the deck") != std::string::npos;
  })) << joined(r);
  const int during = watch.calls() - before;
  EXPECT_EQ(joined(r).find("Font size"), std::string::npos) << joined(r);
  EXPECT_EQ(joined(r).find("Character"), std::string::npos) << joined(r);
  // Each label asked for would cost several calls.
  EXPECT_GT(during, 0);
  EXPECT_LT(during, kLabels / 2) << "calls in the reads up to the first that had the notes";
}

}  // namespace
