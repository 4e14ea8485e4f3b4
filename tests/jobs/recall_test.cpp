// An agent's memory question: the memory search's answer and the usage mark.
#include <gtest/gtest.h>

#include "assistant/recall.h"
#include "assistant/mcp_tools.h"
#include "jobs_fixture.h"

namespace {

class Recall : public jobs_test::WorkerFixture {};

TEST_F(Recall, AnswersWithTheMemorySearchAndCountsTheUse) {
  unsetenv("OPENAI_API_KEY");
  add("Slack", "The budget deck goes to Priya on Friday");
  const std::string answer = agents::recall(s, vectors, "budget deck");
  EXPECT_EQ(answer, mcp_tools::search_memory(s, vectors, {{"query", "budget deck"}, {"limit", 8}}, clock.now_ms()));
  EXPECT_NE(agents::recall(s, vectors, "zebra crossing").find("remembers nothing"), std::string::npos);
  EXPECT_EQ(one("SELECT count(*) FROM usage_marks WHERE kind = 'agent_recall'"), "2");
}

}  // namespace
