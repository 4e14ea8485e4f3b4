// Spoken references and the socket message tests.
#include <gtest/gtest.h>

#include "voice/spoken_refs.h"
#include "voice/tool_helpers.h"

namespace {

using json = nlohmann::json;

TEST(SpokenRefs, CardNoteAndScreenNames) {
  EXPECT_TRUE(agent::mentions_card("please can you now read it for me okay"));
  EXPECT_TRUE(agent::mentions_card("again"));
  EXPECT_FALSE(agent::mentions_card("what time is my call with the design team tomorrow morning"));
  EXPECT_TRUE(agent::asks_for_note("jot this for me"));
  EXPECT_FALSE(agent::asks_for_note("jotting things"));
  EXPECT_TRUE(agent::asks_for_note("put it in a note."));
  struct Case {
    std::string said;
    std::optional<std::string> route;
  };
  for (const Case& c : {Case{"Episodic Memory", "sessions"}, Case{"episodic-memory", "sessions"},
                        Case{"memory", "world"}, Case{"open loops", "tasks"}, Case{"notes", std::nullopt},
                        Case{"garden", std::nullopt}})
    EXPECT_EQ(agent::view_for_screen(c.said), c.route) << c.said;
}

TEST(SpokenRefs, InjectedLinesMatchByExactContainment) {
  std::vector<std::string> lines{"Sorry, the connection dropped for a moment. Where was I?"};
  EXPECT_FALSE(agent::matches_injected("Where w", lines));
  EXPECT_TRUE(agent::matches_injected("moment. Where   was I?", lines));
  EXPECT_FALSE(agent::matches_injected("moment where was i", lines));
}

TEST(SpokenRefs, AgentOutputAndEventTypes) {
  agent::ServerMessage assistant{false, R"({"type":"ConversationText","role":"assistant","content":"hi"})"};
  agent::ServerMessage user{false, R"({"type":"ConversationText","role":"user","content":"hi"})"};
  agent::ServerMessage error{false, R"({"type":"Error","description":"x"})"};
  agent::ServerMessage audio{true, std::string(4, '\0')};
  EXPECT_TRUE(agent::is_agent_output(assistant));
  EXPECT_FALSE(agent::is_agent_output(user));
  EXPECT_FALSE(agent::is_agent_output(error));
  EXPECT_TRUE(agent::is_agent_output(audio));
  EXPECT_EQ(agent::event_type(error), std::nullopt);
  EXPECT_EQ(agent::event_type(audio), "audio");
  EXPECT_EQ(agent::event_type(user), "ConversationText");
  auto replies = agent::not_said_replies(json::parse(
      R"({"functions":[{"id":"a","name":"x","client_side":false},{"id":"b","name":"y","thought_signature":"s"}]})"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0])["id"], "b");
}

}  // namespace

#include "storage/episodes/episodes.h"
#include "storage/people_fixture.h"

namespace {

class ForgetTarget : public people_test::PeopleStoreTest {};

TEST_F(ForgetTarget, APersonByNameElseAWorkstreamElseNothing) {
  person("p1", "Marco Rossi");
  auto t = agent::forget_target(s, "  Marco Rossi ");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, "person");
  EXPECT_EQ(t->id, "p1");
  EXPECT_EQ(agent::forget_target(s, "nobody we know"), std::nullopt);
  std::vector<storage::Workstream> streams{{"w1", "Quarterly Planning Deck", "active", std::nullopt, 0, 0, 0},
                                           {"w2", "Garden", "active", std::nullopt, 0, 0, 0}};
  EXPECT_EQ(agent::find_workstream(streams, "garden")->id, "w2");
  EXPECT_EQ(agent::find_workstream(streams, "the quarterly planning deck")->id, "w1");
  EXPECT_EQ(agent::find_workstream(streams, "taxes"), std::nullopt);
}

}  // namespace
