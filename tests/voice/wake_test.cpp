// The wake-word supervisor's round: it starts the wake listening only when
// the setting is "true" and nothing else holds the microphone or the voice.
#include <gtest/gtest.h>

#include "voice/wake.h"

namespace {

TEST(WakeRound, StartsOnlyWhenEverythingIsFree) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    bool busy = false, overlay = false, conversation = false, speaking = false, meeting = false;
    bool starts = false;
  } cases[] = {
      {"on and free", "true", false, false, false, false, false, true},
      {"missing", std::nullopt},
      {"false", "false"},
      {"capitalised", "True"},
      {"one", "1"},
      {"listener busy", "true", true},
      {"overlay open", "true", false, true},
      {"conversation", "true", false, false, true},
      {"speaking", "true", false, false, false, true},
      {"meeting captured", "true", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    int started = 0;
    wake::Round r{[&] { return c.setting; },          [&] { return c.busy; },
                  [&] { return c.overlay; },          [&] { return c.conversation; },
                  [&] { return c.speaking; },         [&] { return c.meeting; },
                  [&] { ++started; }};
    EXPECT_EQ(wake::round(r), c.starts) << c.name;
    EXPECT_EQ(started, c.starts ? 1 : 0) << c.name;
  }
  EXPECT_EQ(wake::phrases(), (std::vector<std::string>{"hey nimbo", "hi nimbo", "hey vellory", "ok nimbo",
                                                       "okay nimbo", "Nimbo", "Quillet", "Vellory"}));
}

}  // namespace
