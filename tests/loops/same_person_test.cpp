// The same-person judge against a loopback model server: the request, the
// reading of its replies, the verdict cache, the background worker and the
// joins housekeeping merges.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "loops/same_person.h"
#include "loops_fixture.h"

namespace {

using loops_test::chat_reply;
using testsupport::Reply;

class SamePersonJudge : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    resolution::reset_same_person_state_for_tests();
  }
  void TearDown() override {
    resolution::reset_same_person_state_for_tests();
    LoopsAppTest::TearDown();
  }
  void reply_with(const std::string& content) { server.enqueue_for("same_person", Reply::json(200, chat_reply(content))); }
  std::string user_text_of(size_t i) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][1]["content"].get<std::string>() : "";
  }
};

TEST_F(SamePersonJudge, AsksWithThePurposeAndTheExactText) {
  sign_in_with_key();
  reply_with(R"({"same_person": true})");
  reply_with(R"({"same_person": false})");
  EXPECT_TRUE(resolution::judge_same_person("Robert Lee", "Bob", "WhatsApp", "Works at Acme"));
  EXPECT_FALSE(resolution::judge_same_person("Robert Lee", "Bob", "Slack", "  "));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "same_person");
  EXPECT_EQ(user_text_of(0),
            "WHAT NIMBO KNOWS ABOUT THE EXISTING CONTACT: Works at Acme\n\nEXISTING CONTACT: Robert Lee\n\n"
            "NEW NAME (seen in WhatsApp): Bob");
  EXPECT_EQ(user_text_of(1), "EXISTING CONTACT: Robert Lee\n\nNEW NAME (seen in Slack): Bob");
  auto body = jsonx::parse_strict(server.requests()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][0]["content"], std::string(resolution::kSamePersonPrompt));
}

TEST_F(SamePersonJudge, UnreadableRepliesAreNotTheSamePerson) {
  sign_in_with_key();
  const char* replies[] = {
      "not json", "```json\n{\"same_person\": true}\n```", R"({"same_person": "true"})",
      R"({"same_person": true, "same_person": true})", R"({"other": true})", "[true]"};
  for (const char* r : replies) {
    reply_with(r);
    EXPECT_FALSE(resolution::judge_same_person("Ann", "Anna", "Mail", "")) << r;
  }
  server.enqueue_for("same_person", Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"));
  EXPECT_FALSE(resolution::judge_same_person("Ann", "Anna", "Mail", ""));
  vlog::Capture cap;
  server.enqueue_for("same_person", Reply::with(500, "boom"));
  EXPECT_FALSE(resolution::judge_same_person("Ann", "Anna", "Mail", ""));
  EXPECT_NE(cap.text().find("[resolution] same-person: model call failed: "), std::string::npos);
}

TEST_F(SamePersonJudge, WithoutABackEndTheRuleDecidesAndNothingIsAsked) {
  EXPECT_TRUE(resolution::judge_same_person("Jonathon Smith", "Jonathan Smith", "Mail", ""));
  EXPECT_EQ(resolution::same_person_cached("Kim", "Tim", "Mail"), storage::SameVerdict::different);
  EXPECT_EQ(resolution::same_person_cached("Bob", " bob", "Mail"), storage::SameVerdict::same);
  resolution::judge_in_background("p-new", "Bob", "Mail", {{"p-old", "Bob", ""}});
  resolution::wait_for_background_judge();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(resolution::apply_background_joins(s), 0);
}

TEST_F(SamePersonJudge, BackgroundVerdictsAreKeptAndOneMatchIsJoined) {
  sign_in_with_key();
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p-rob', 'Robert Lee', 1), "
       "('p-bob', 'Bob', 2), ('p-kim', 'Kim Park', 3)");
  // A failed call is kept as not the same person, like a readable verdict.
  server.enqueue_for("same_person", Reply::with(500, "busy"));
  reply_with(R"({"same_person": false})");
  resolution::judge_in_background("p-bob", "Bob", "WhatsApp", {{"p-rob", "Robert Lee", ""}, {"p-kim", "Kim Park", ""}});
  resolution::wait_for_background_judge();
  EXPECT_EQ(resolution::same_person_cached("Robert Lee", "Bob", "WhatsApp"), storage::SameVerdict::different);
  EXPECT_EQ(resolution::same_person_cached(" kim PARK", "bob", "whatsapp"), storage::SameVerdict::different);
  EXPECT_EQ(resolution::apply_background_joins(s), 0);

  // Asked again: the kept verdicts are not asked for twice.
  resolution::judge_in_background("p-bob", "Bob", "WhatsApp", {{"p-rob", "Robert Lee", ""}, {"p-kim", "Kim Park", ""}});
  resolution::wait_for_background_judge();
  EXPECT_EQ(server.request_count(), 2u);

  // The name seen in another app is a new question.
  reply_with(R"({"same_person": true})");
  reply_with(R"({"same_person": false})");
  resolution::judge_in_background("p-bob", "Bob", "Slack", {{"p-rob", "Robert Lee", "Lives in Pune"}, {"p-kim", "Kim Park", ""}});
  resolution::wait_for_background_judge();
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_NE(user_text_of(2).find("Lives in Pune"), std::string::npos);
  EXPECT_EQ(resolution::same_person_cached("Robert Lee", "Bob", "Slack"), storage::SameVerdict::same);
  EXPECT_EQ(resolution::apply_background_joins(s), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM people WHERE id = 'p-bob'"), "0");
  EXPECT_EQ(resolution::apply_background_joins(s), 0);
}

TEST_F(SamePersonJudge, TwoMatchesLeaveTheNewPersonApart) {
  sign_in_with_key();
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p-a', 'Sam Lee', 1), ('p-b', 'Sam Li', 2), "
       "('p-new', 'Sam', 3)");
  reply_with(R"({"same_person": true})");
  reply_with(R"({"same_person": true})");
  resolution::judge_in_background("p-new", "Sam", "Slack", {{"p-a", "Sam Lee", ""}, {"p-b", "Sam Li", ""}});
  resolution::wait_for_background_judge();
  EXPECT_EQ(resolution::apply_background_joins(s), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM people"), "3");
}

}  // namespace
