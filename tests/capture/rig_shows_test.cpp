// What the reader takes of real GTK widgets over the accessibility bus:
// only what shows, each label's words apart from its neighbour's, and no
// status bar.
#include <algorithm>

#include <gtest/gtest.h>

#include "capture/tree.h"
#include "platform/atspi.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;

std::string joined(const capture::WindowRead& r) {
  std::string all;
  for (const auto& t : r.texts) all += t + "\n";
  return all;
}

TEST(RigShows, OnlyWhatShowsWithEachLabelsWordsApart) {
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Child app;
  ASSERT_TRUE(desktop.start_fixture(app));
  for (const std::string cmd : {"labels 15 words, 104 characters|Default Page Style|English (USA)",
                                "popover ABAP|Ada|Python|Vala", "hidden Words of a hidden panel",
                                "statusbar Ln 1, Col 1", "field subject Quarterly numbers draft"}) {
    app.send(cmd);
    ASSERT_TRUE(app.expect("ok")) << cmd;
  }
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  auto& ax = **bus;
  std::optional<ax::Element> window;
  ASSERT_TRUE(rig::wait_until([&] {
    auto a = ax.application(app.pid());
    if (a) window = ax.focused_window(*a);
    return window.has_value();
  }));
  capture::WindowRead r;
  ASSERT_TRUE(rig::wait_until([&] {
    r = capture::read_window_tree(ax, *window);
    return joined(r).find("Quarterly numbers draft") != std::string::npos;
  })) << joined(r);
  const std::string all = joined(r);
  EXPECT_NE(all.find("15 words, 104 characters Default Page Style English (USA)"), std::string::npos) << all;
  for (const char* hidden : {"Python", "Vala", "hidden panel", "Ln 1, Col 1"})
    EXPECT_EQ(all.find(hidden), std::string::npos) << hidden << " in " << all;
}

}  // namespace
