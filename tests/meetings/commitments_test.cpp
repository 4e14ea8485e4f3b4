// Reading the model's commitments reply: which items survive the checks,
// which replies count as unread, and relabelling the other side.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "loops/call_commitments.h"
#include "support/loopback_models.h"
#include "support/recording_app.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

using nlohmann::json;

TEST(Commitments, RepliesAndTheirItems) {
  // Whatever the reply, it gives a list: one without the asked-for array
  // is no commitments.
  struct Case {
    std::string reply;
    size_t items;
  };
  const std::vector<Case> cases = {
      {R"(Sure! ```json {"commitments": [{"owner":"you"}]} ``` done)", 1},
      {R"({"commitments": []})", 0},
      {R"({"items": []})", 0},
      {R"({"commitments": "none"})", 0},
      {"no braces at all", 0},
      {"{not json}", 0},
      // Nested deep enough that copying the item would overflow the stack.
      {R"({"commitments": [)" + std::string(200'000, '[') + std::string(200'000, ']') + "]}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_loops::reply_commitments(c.reply).size(), c.items) << c.reply.substr(0, 80);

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

// One run reads an ended note; a reply without a commitments list still
// marks it read, so later runs do not ask the model about it again.
TEST(Commitments, AReplyWithoutAListMarksTheNoteRead) {
  constexpr int64_t kNow = 1'741'000'000'000;
  testsupport::TempHome home;
  vclock::ManualClock clock(kNow);
  vclock::install(&clock);
  setenv("OPENAI_API_KEY", "sk-test", 1);
  testsupport::LoopbackServer server;
  testsupport::point_models_at(server);
  server.set_fallback(testsupport::Reply::json(200, testsupport::chat_reply("I could not find any promises.")));
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  testsupport::RecordingApp app(db);
  const std::string transcript =
      "You: thanks for joining, let us go through the plan for the launch next week\nOthers: sounds good to me";
  storage_test::RawDb(dir / "vellory.db")
      .exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, transcript, participants) "
                        "VALUES ('n1', 'Zoom', {}, {}, '{}', 'Ann Lee')",
                        kNow - 3'600'000, kNow - 600'000, transcript));
  auto asked = [&] {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.header("x-nimbo-purpose") == "meeting_commitments";
    return n;
  };
  meeting_loops::scan(app);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(storage_test::RawDb(dir / "vellory.db").rows("SELECT commitments_scanned_at FROM meeting_notes"),
            std::vector<std::string>{std::to_string(kNow)});
  clock.advance_ms(60'000);
  meeting_loops::scan(app);
  EXPECT_EQ(asked(), 1u);

  testsupport::restore_models();
  unsetenv("OPENAI_API_KEY");
  vclock::install(nullptr);
}

}  // namespace
