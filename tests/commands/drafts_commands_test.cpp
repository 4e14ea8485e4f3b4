// The Studio's drafting commands through the registry on a real database:
// the parts a typed text makes, the guide per platform, marking posted
// (learning queued once, and only when a row changed), the refusals.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/drafts.h"
#include "storage/drafts/drafts.h"

namespace {

using json = nlohmann::json;

class DraftCommands : public command_test::CommandFixture {
 protected:
  DraftCommands() { commands::register_drafts(reg); }
  std::string jobs() { return one("SELECT COUNT(*) FROM jobs WHERE kind = 'learn_procedures' AND status = 'queued'"); }
};

TEST_F(DraftCommands, ChecksSplitThreadsOnXOnly) {
  struct Case {
    std::string platform;
    std::string text;
    std::string fit_label;
    std::string fit_note;
  } cases[] = {
      {"x", "a\n---\n\n---\nb", "Each part fits in a post", "1 of 280 characters"},
      {"other network", "a\n---\nbb", "Each part fits in a post", "2 of 280 characters"},
      {"LinkedIn", "a\n---\nb", "Fits in a post", "7 of 3000 characters"},
  };
  for (const auto& c : cases) {
    auto checks = ok("draft_checks", json{{"text", c.text}, {"platform", c.platform}}.dump());
    ASSERT_GE(checks.size(), 5u) << c.platform;
    EXPECT_EQ(checks[4]["label"], c.fit_label) << c.platform;
    EXPECT_EQ(checks[4]["note"], c.fit_note) << c.platform;
    EXPECT_EQ(checks[0].begin().key(), "label");
  }
}

TEST_F(DraftCommands, MarkingPostedQueuesLearningOnceAndOnlyForARealDraft) {
  EXPECT_EQ(rejected("mark_draft_posted", R"({"id":"dr_gone","finalText":"x"})"), "That draft is not here any more.");
  EXPECT_EQ(jobs(), "0");
  auto ids = storage::insert_draft(*db, {{"a", {"Hello"}, "", "", ""}}, 5, "t", {}, false, "x");
  const std::string args = json{{"id", ids[0]}, {"finalText", " Hello world "}}.dump();
  EXPECT_TRUE(call("mark_draft_posted", args).ok);
  EXPECT_TRUE(call("mark_draft_posted", args).ok);
  EXPECT_EQ(jobs(), "1");
  EXPECT_EQ(one("SELECT status || '|' || final_text FROM drafts"), "posted|Hello world");

  EXPECT_EQ(rejected("delete_draft", R"({"id":"dr_gone"})"), "That draft is not here any more.");
  EXPECT_TRUE(call("delete_draft", json{{"id", ids[0]}}.dump()).ok);
}

TEST_F(DraftCommands, GuidesWordsAndRefusals) {
  struct Guide {
    std::string args;
    std::string name;
  } guides[] = {{"{}", "posting-on-x"},
                {R"({"platform":"x"})", "posting-on-x"},
                {R"({"platform":"mastodon"})", "posting-on-x"},
                {R"({"platform":"LINKEDIN"})", "posting-on-linkedin"}};
  for (const auto& g : guides)
    EXPECT_NE(ok("x_posting_guide", g.args).get<std::string>().find("name: " + g.name + "\n"), std::string::npos)
        << g.args;

  EXPECT_EQ(rejected("save_words", R"({"text":"  ","platform":"x"})"), "Nothing to save yet.");
  const std::string id = ok("save_words", R"({"text":"My own words","platform":"x"})");
  auto recent = ok("recent_drafts");
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["draft"]["id"], id);
  EXPECT_EQ(recent[0]["draft"]["angle"], "Your words");
  EXPECT_EQ(rejected("edit_draft", json{{"id", id}, {"text", " "}}.dump()), "A draft needs some words.");
  EXPECT_EQ(ok("my_x_posts"), json::array());
}

}  // namespace
