// The prep card's rebuilding commands against a real store and a loopback
// model: each hands its edit to the rebuild and answers the new record, a
// skip past the last question still rebuilds, the people are trimmed, the
// meetings ahead start a preparation only for a meeting that has none.
#include <gtest/gtest.h>

#include <future>

#include "commands/meetings.h"
#include "commands/registry.h"
#include "meetings/prep_fixture.h"

namespace {

using nlohmann::json;
using prep_test::kHour;
using prep_test::kNow;

class PrepRebuilds : public prep_test::PrepTest {
 protected:
  PrepRebuilds() { commands::register_meetings(reg); }

  json ok(const std::string& name, const json& args) {
    std::promise<commands::Reply> p;
    auto f = p.get_future();
    reg.invoke(app, commands::Call{name, commands::args_from_for_tests(args), "main"},
               [&p](commands::Reply r) { p.set_value(std::move(r)); });
    auto r = f.get();
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.message();
    return r.ok ? json::parse(r.text) : json();
  }
  void prepared(const std::string& id, int64_t updated_at, std::vector<storage::PrepQuestion> questions = {}) {
    storage::MeetingPrep row;
    row.task_id = id;
    row.questions = std::move(questions);
    row.updated_at = updated_at;
    storage::save_meeting_prep(s, row);
  }

  commands::Registry reg;
};

TEST_F(PrepRebuilds, EachCommandHandsItsEditToTheRebuildAndAnswersTheNewRecord) {
  meeting("m", "Atlas sync with Ann");
  research("m", json::object());
  prepared("m", kNow - kHour, {{"Budget?", std::nullopt}, {"Is Bo joining?", std::nullopt}});
  const std::string asked = R"({"agenda": "Ann wants the Q2 figures.", "questions": ["Budget?", "Is Bo joining?"]})";

  reply("meeting_prep", asked);
  json got = ok("skip_prep_question", {{"taskId", "m"}, {"index", 7}});
  EXPECT_EQ(got["agenda"], "Ann wants the Q2 figures.");
  EXPECT_EQ(got["questions"], json::parse(R"([{"question":"Budget?","answer":null},{"question":"Is Bo joining?","answer":null}])"));

  reply("meeting_prep", asked);
  ok("answer_prep_question", {{"taskId", "m"}, {"index", 0}, {"answer", "About 10k"}});
  reply("meeting_prep", asked);
  got = ok("skip_prep_question", {{"taskId", "m"}, {"index", 1}});
  EXPECT_EQ(got["questions"][0]["answer"], "About 10k");
  EXPECT_EQ(got["questions"][1]["answer"], "");

  reply("meeting_prep", "{}");
  got = ok("set_prep_participants", {{"taskId", "m"}, {"names", {"  Ann Lee ", "", " \t", "Bo Chen"}}});
  EXPECT_EQ(got["participants"], json::array({"Ann Lee", "Bo Chen"}));

  reply("meeting_prep", R"({"agenda": "Ann wants the Q2 figures before Friday."})");
  got = ok("rebuild_meeting_prep", {{"taskId", "m"}});
  EXPECT_EQ(got["agenda"], "Ann wants the Q2 figures before Friday.");
  EXPECT_EQ(got["participants"], json::array({"Ann Lee", "Bo Chen"}));
  EXPECT_EQ(json::parse(storage::meeting_prep_json(stored("m")).dump()), got);
  EXPECT_EQ(count("meeting-prep-changed"), 5);
  EXPECT_EQ(user_texts("meeting_prep").size(), 5u);
}

TEST_F(PrepRebuilds, TheMeetingsAheadStartAPreparationOnlyWhenOneIsMissing) {
  meeting("a", "Atlas sync with Ann", 2 * kHour);
  meeting("b", "Budget review with Bo", 3 * kHour);
  for (auto id : {"a", "b"}) research(id, json::object());
  // Both prepared, one of them long ago: nothing is started, so the old one
  // is not rebuilt either.
  prepared("a", kNow - 7 * kHour);
  prepared("b", kNow);
  server.enqueue_for("meeting_prep", testsupport::Reply::json(200, testsupport::chat_reply("{}")));
  json rows = ok("upcoming_meetings", json::object());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(server.wait_for_requests(1, std::chrono::milliseconds(300)));

  // A meeting without one: the list answers at once without it, and the
  // background builds it (and the old one).
  meeting("c", "Call with Cy", 4 * kHour);
  research("c", json::object());
  reply("meeting_prep", "{}");
  rows = ok("upcoming_meetings", json::object());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2]["task_id"], "c");
  EXPECT_EQ(rows[2]["prep"], nullptr);
  ASSERT_TRUE(wait_events("meeting-prep-changed", 2));
  EXPECT_EQ(stored("c").updated_at, kNow);
  EXPECT_EQ(stored("a").updated_at, kNow);
  EXPECT_EQ(user_texts("meeting_prep").size(), 2u);
}

TEST_F(PrepRebuilds, ThePreMeetingNotesAreForTheContactAndThePersonOfTheLinksChat) {
  struct Case {
    const char* chat_title;
    bool group;
    const char* participants;
  } cases[] = {{"Lee Park", false, "PARTICIPANTS: Ann Lee, Lee Park\n"},
               {"Atlas launch team", true, "PARTICIPANTS: Ann Lee\n"}};
  // The people block searches memory; any vector serves.
  server.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = n == 0 ? "abc-defg-hij" : "xyz-wxyz-xyz";
    chat("WhatsApp", c.chat_title, {{"Lee", "Can we go through the pricing tiers?"}, {"Lee", "https://meet.google.com/" + code}},
         c.group);
    const std::string id = "m" + std::to_string(n++);
    meeting(id, "Call https://meet.google.com/" + code, 2 * kHour, "contact = 'Ann Lee'");
    reply("meeting_helper", R"({"agenda": "Lee wants to go through the pricing tiers."})");
    EXPECT_EQ(ok("pre_meeting_notes", {{"taskId", id}}), nullptr) << c.chat_title;
    const auto asked = user_texts("meeting_helper");
    ASSERT_EQ(asked.size(), static_cast<size_t>(n)) << c.chat_title;
    EXPECT_EQ(asked.back().rfind(c.participants, 0), 0u) << asked.back();
  }
}

}  // namespace
