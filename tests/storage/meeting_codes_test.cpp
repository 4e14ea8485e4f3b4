// Rosters and meeting codes, and the thread that carried a code.
#include <gtest/gtest.h>

#include "meetings_fixture.h"
#include "storage/people/people.h"

namespace meetings_test {
namespace {

TEST(MeetingRosters, WindowLabelsAndBlankLinesAreNotNames) {
  EXPECT_EQ(storage::roster_names("Mute\n   \n Grace Hopper \nMORE OPTIONS"),
            (std::vector<std::string>{" Grace Hopper "}));
  EXPECT_TRUE(storage::is_participant_name("Muted"));
  EXPECT_FALSE(storage::is_participant_name(" Raise hand "));
  EXPECT_FALSE(storage::is_participant_name(""));
}

TEST(MeetingRosters, OnlyOnePersonWrittenTwoWaysMerges) {
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"anna", "ANNA"}, {"anna"}},
      {{"Anna", "Anna Berg", "ANNA"}, {"Anna Berg"}},
      {{"Anna Berg", "Anna"}, {"Anna Berg"}},
      {{"Anna Berg", "Anna Lind"}, {"Anna Berg", "Anna Lind"}},
      {{" ", "Bob", "Anna Berg", "anna berg"}, {"Bob", "Anna Berg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::merge_names(c.in), c.out) << c.in.front();
}

TEST(MeetingCodes, CodesInTextsAndCallLinks) {
  struct Case {
    const char* text;
    std::optional<std::string> code;
  } texts[] = {
      {"Join at https://meet.google.com/ABC-defg-hij?authuser=0 now", "abc-defg-hij"},
      {"dial 123-4567-890", "123-4567-890"},
      {"a_c-defg-hij", "a_c-defg-hij"},
      {"zoom 1234567890", "1234567890"},
      {"id 12345678 or 123456789012", std::nullopt},
      {"call 1234567890 then abc-defg-hij", "abc-defg-hij"},
      {"abcd-efg-hij", std::nullopt},
  };
  for (const auto& c : texts) EXPECT_EQ(storage::meet_code_in_text(c.text), c.code) << c.text;

  struct Link {
    const char* text;
    std::optional<std::string> code;
  } links[] = {
      {"Standup https://zoom.us/j/98765432101?pwd=x", "98765432101"},
      {"room 1234567890 then https://teams.live.com/meet/9876543210", "9876543210"},
      {"ends at teams.live.com", std::nullopt},
      {"no link abc-defg-hij", std::nullopt},
      {"meet.google.com/abc-defg-hij and zoom.us/j/1234567890", "abc-defg-hij"},
  };
  for (const auto& c : links) EXPECT_EQ(storage::meeting_code_in_task(c.text), c.code) << c.text;
}

class MeetingThread : public MeetingStoreTest {
 protected:
  void chat(const std::string& id, const std::string& app, const std::string& title, const std::string& is_group) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, is_group, created_at, updated_at, "
                     "last_message_at) VALUES ('{}', '{}', '{}', '{}', {}, 1, 1, 1)",
                     id, app, id, title, is_group));
  }
  void message(const std::string& conv, const std::string& text, int64_t ts, const std::string& sender = "'Grace'") {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) "
                     "VALUES ('{}', {}, 'incoming', '{}', '{}', {})",
                     conv, sender, text, text + std::to_string(ts), ts));
  }
};

TEST_F(MeetingThread, TheNewestChatThatIsNotAPageCarriesTheCode) {
  chat("slack", "Slack", "Grace", "NULL");
  chat("page", "Google Chrome", "Meeting notes - Docs", "0");
  message("slack", "join abc_defg-hij", kNow - 3 * kMin);
  message("slack", "no sender here", kNow - 2 * kMin, "NULL");
  message("page", "link abc_defg-hij", kNow - kMin);
  message("slack", "also abcxdefg-hij", kNow);
  auto t = storage::meeting_thread_for_code(s, " abc_defg-hij ");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->conversation_id, "slack");
  EXPECT_FALSE(t->is_group);
  EXPECT_EQ(t->ts, kNow - 3 * kMin);
  ASSERT_EQ(t->messages.size(), 3u);
  EXPECT_EQ(t->messages[0].text, "join abc_defg-hij");
  EXPECT_FALSE(t->messages[1].sender);
  // "_" matches only itself: the newer "abcxdefg-hij" above was not taken
  // for it, and is found by its own code.
  EXPECT_EQ(storage::meeting_thread_for_code(s, "abcxdefg-hij")->ts, kNow);
  EXPECT_FALSE(storage::meeting_thread_for_code(s, "abc_def"));
  EXPECT_FALSE(storage::meeting_thread_for_code(s, ""));
  EXPECT_FALSE(storage::meeting_thread_for_code(s, "%%%%%%%%"));
}

TEST_F(MeetingThread, OnlyPagesMeansNoThreadAndOnlyTwentyMentionsCount) {
  chat("page", "Google Chrome", "Meeting notes - Docs", "0");
  message("page", "xyz-wxyz-xyz", kNow);
  EXPECT_FALSE(storage::meeting_thread_for_code(s, "xyz-wxyz-xyz"));

  chat("old", "Slack", "Alan", "1");
  message("old", "code xyz-wxyz-xyz", kNow - kHour);
  for (int i = 0; i < 20; ++i) message("page", "again xyz-wxyz-xyz", kNow - i);
  EXPECT_FALSE(storage::meeting_thread_for_code(s, "xyz-wxyz-xyz"));
  auto t = storage::meeting_thread_for_code(s, "code xyz");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->is_group);
}

}  // namespace
}  // namespace meetings_test
