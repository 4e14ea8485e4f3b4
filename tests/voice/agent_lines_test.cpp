// The three agent status line formats over a table of records.
#include <gtest/gtest.h>

#include "voice/agent_lines.h"

namespace {

using json = nlohmann::json;

TEST(AgentLines, AgentAndStepLines) {
  struct Case {
    json record;
    bool step;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {{{"name", "Scout"}, {"state", "running"}, {"note", "on page 3"}}, false, "- Scout: running (on page 3)"},
      {{{"name", "Scout"}, {"state", "idle"}, {"note", ""}}, false, "- Scout: idle"},
      {{{"name", "Scout"}}, false, std::nullopt},
      {{{"name", 4}, {"state", "idle"}}, false, std::nullopt},
      {{{"n", 3}, {"did", {"click Save", "type hi"}}, {"changed", false}}, true,
       "step 3: click Save + type hi => CHANGED NOTHING"},
      {{{"n", 0}, {"did", {"scroll", 5}}, {"changed", true}}, true, "step 0: scroll => changed the page"},
      {{{"n", 1}, {"did", json::array()}, {"changed", "yes"}}, true, "step 1:  => -"},
      {{{"n", 2.5}, {"did", json::array()}}, true, std::nullopt},
      {{{"n", -1}, {"did", json::array()}}, true, std::nullopt},
      {{{"n", 1}, {"did", "click"}}, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.step ? agent::step_line(c.record) : agent::agent_state_line(c.record), c.line) << c.record;
}

TEST(AgentLines, TimelineEntries) {
  std::string long_text(3000, 'a');
  auto entry = agent::timeline_entry("2025-05-02T14:07:31Z", json{{"title", "Booked"}, {"text", long_text}});
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, "[2025-05-02 14:07] Booked\n" + std::string(2500, 'a'));
  EXPECT_EQ(agent::timeline_entry("2025-05T1", json{{"title", "t"}, {"text", "x"}}), "[2025-05 1] t\nx");
  EXPECT_EQ(agent::timeline_entry("2025-05-02T14:07:31Z", std::nullopt), std::nullopt);
  EXPECT_EQ(agent::timeline_entry("2025-05-02T14:07:31Z", json{{"title", "t"}}), std::nullopt);
}

}  // namespace
