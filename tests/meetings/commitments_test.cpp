// Reading the model's commitments reply: which items survive the checks,
// which replies count as unread, and relabelling the other side.
#include <gtest/gtest.h>

#include "loops/call_commitments.h"

namespace {

using nlohmann::json;

TEST(Commitments, RepliesAndTheirItems) {
  struct Case {
    const char* reply;
    bool readable;
    size_t items;
  };
  const std::vector<Case> cases = {
      {R"(Sure! ```json {"commitments": [{"owner":"you"}]} ``` done)", true, 1},
      {R"({"commitments": []})", true, 0},
      {R"({"items": []})", false, 0},
      {R"({"commitments": "none"})", false, 0},
      {"no braces at all", false, 0},
      {"{not json}", false, 0},
  };
  for (const auto& c : cases) {
    auto got = meeting_loops::reply_commitments(c.reply);
    EXPECT_EQ(got.has_value(), c.readable) << c.reply;
    if (got) EXPECT_EQ(got->size(), c.items) << c.reply;
  }

  const std::string transcript = "You: I will send the deck by Friday\nAnn: Great, I'll  book the room tomorrow";
  meeting_loops::CommitmentContext ctx{meeting_loops::normalize(transcript), {"Ann Lee"}, std::string("Ann Lee")};
  struct Item {
    json item;
    bool kept;
    bool mine;
  };
  const std::vector<Item> items = {
      {{{"owner", "you"}, {"description", "Send the deck \u2014 v2"}, {"quote", "I will send the deck"}}, true, true},
      {{{"owner", "Them"}, {"description", "Book the room"}, {"quote", "i'll book the room"}, {"due", "tomorrow"}},
       true,
       false},
      {{{"owner", "them"}, {"description", "Book the room"}, {"quote", "we never said this"}}, false, false},
      {{{"owner", "someone"}, {"description", "Book the room"}, {"quote", "I will send the deck"}}, false, false},
      {{{"owner", "you"}, {"description", "Send"}, {"quote", "I will send the deck"}}, false, false},
      {json::array(), false, false},
  };
  for (const auto& i : items) {
    std::optional<std::string> due;
    auto c = meeting_loops::parse_commitment(i.item, ctx, &due);
    ASSERT_EQ(c.has_value(), i.kept) << i.item.dump();
    if (!c) continue;
    EXPECT_EQ(c->mine, i.mine);
    EXPECT_EQ(c->contact, "Ann Lee");
    EXPECT_EQ(c->description.find("\u2014"), std::string::npos);
  }
}

TEST(Commitments, RelabelsOnlyTheOtherSide) {
  EXPECT_EQ(commands::relabel_other_side("You: hi\nOthers: hello\nSpeaker 2: yes\nSpeaker x: no\n\n[cloud, Others]\nfull",
                                         "Ann"),
            "You: hi\nAnn: hello\nAnn: yes\nSpeaker x: no\n\n[cloud, Ann]\nfull");
  EXPECT_EQ(meeting_loops::normalize("  Hello \n  World  "), "hello world");
}

}  // namespace
