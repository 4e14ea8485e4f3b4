// The Meet mute state read from a browser's accessibility tree: the mute
// button's label, the cache, and the spacing of fruitless searches.
#include <gtest/gtest.h>

#include "meetings/meeting_audio.h"
#include "platform/atspi_memory.h"

namespace {

using ax::MemRef;

struct MeetTab {
  ax::MemoryTree tree;
  MemRef button;
  MemRef window;
  MeetTab(std::string label, std::string title = "Meet - abc-defg-hij") {
    window = ax::titled("AXWindow", title);
    auto page = window->add(ax::node("AXWebArea"));
    page->add(ax::titled("AXButton", std::nullopt, "Leave call"));
    button = page->add(ax::titled("AXButton", std::nullopt, label));
    ax::MemoryTree::App a;
    a.info = {.pid = 42, .name = "Firefox"};
    a.element = ax::node("AXApplication");
    a.element->add(window);
    tree.add_app(a);
  }
};

TEST(MeetMute, LabelsGiveTheState) {
  struct Case {
    const char* label;
    std::optional<bool> muted;
  };
  const std::vector<Case> cases = {{"Turn on microphone (ctrl + d)", true},
                                   {"  turn off microphone", false},
                                   {"Turn off camera", std::nullopt},
                                   {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(meeting_audio::mute_state_of(c.label), c.muted) << c.label;
}

TEST(MeetMute, FindsCachesAndRereadsTheButton) {
  MeetTab tab("Turn on microphone (ctrl + d)");
  meeting_audio::MuteButtonCache cache;
  EXPECT_EQ(meeting_audio::meet_mute_state(tab.tree, cache, 0), true);
  ASSERT_TRUE(cache.button);
  // Unmuting changes the cached button's label: read without a search.
  tab.button->description = "Turn off microphone (ctrl + d)";
  EXPECT_EQ(meeting_audio::meet_mute_state(tab.tree, cache, 100), false);
  EXPECT_EQ(cache.last_search_ms, 0);
}

TEST(MeetMute, FruitlessSearchesAreSpacedOut) {
  MeetTab tab("Present now");
  meeting_audio::MuteButtonCache cache;
  int64_t now = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(meeting_audio::meet_mute_state(tab.tree, cache, now), std::nullopt);
    now += 3'000;
  }
  EXPECT_EQ(cache.fruitless, 5);
  // From now on 30 s apart: a button that appears is found only then.
  tab.button->description = "Turn off microphone";
  EXPECT_EQ(meeting_audio::meet_mute_state(tab.tree, cache, now), std::nullopt);
  EXPECT_EQ(meeting_audio::meet_mute_state(tab.tree, cache, now + 27'000), false);

  // A window that is not a Meet call is never searched.
  MeetTab other("Turn on microphone", "Inbox - Mail");
  meeting_audio::MuteButtonCache fresh;
  EXPECT_EQ(meeting_audio::meet_mute_state(other.tree, fresh, 0), std::nullopt);
}

}  // namespace
