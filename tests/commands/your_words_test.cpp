// The user's own dictation words through the commands, on a real store:
// adding, switching one off, switching learning off, and the week counts.
#include "commands/voice.h"
#include "commands/writing.h"

#include "core/clock.h"
#include "storage/vocab/vocab.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'700'000'000'000;

struct YourWords : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  YourWords() {
    vclock::install(&clock);
    commands::register_voice(reg);
    commands::register_writing(reg);
  }
  ~YourWords() override { vclock::install(nullptr); }
};

TEST_F(YourWords, KindsTextAndHeardForm) {
  struct Case {
    const char* args;
    const char* error;
  } refusals[] = {
      {R"({"kind": "Word", "text": "Quire"})", "Unknown kind."},
      {R"({"kind": "keep words", "text": "Quire"})", "Unknown kind."},
      {R"({"kind": "keep", "text": "  "})", "Say what to write, and for a shortcut what to say."},
      {R"({"kind": "word", "text": "   "})", "Say what to write, and for a shortcut what to say."},
      {R"({"kind": "shortcut", "text": "Best, Ana"})", "Say what to write, and for a shortcut what to say."},
      {R"({"kind": "sound", "heard": "  ", "text": "Quire"})", "Say what to write, and for a shortcut what to say."},
  };
  for (const auto& c : refusals) EXPECT_EQ(rejected("add_your_word", c.args), c.error) << c.args;

  auto summary = ok("add_your_word", R"({"kind": "word", "text": " Quire "})");
  ASSERT_EQ(summary["rows"].size(), 1u) << summary.dump();
  EXPECT_EQ(summary["rows"][0]["text"], "Quire");
  EXPECT_EQ(summary["rows"][0]["source"], "you");
  EXPECT_EQ(summary["learning"], true);
  EXPECT_EQ(summary["this_week"], json::array({0, 0}));

  // A shortcut is stored with its heard form trimmed and lower-cased; one the
  // user had switched off comes back on.
  summary = ok("add_your_word", R"({"kind": "shortcut", "heard": " Sign Off ", "text": "Best, Ana"})");
  ASSERT_EQ(summary["rows"].size(), 2u);
  std::string id;
  for (const auto& r : summary["rows"])
    if (r["kind"] == "shortcut") {
      EXPECT_EQ(r["heard"], "sign off");
      id = r["id"];
    }
  ASSERT_TRUE(storage::vocab_set_state(*db, id, "off"));
  EXPECT_EQ(ok("add_your_word", R"({"kind": "word", "text": "Quire"})")["rows"].size(), 1u);
  summary = ok("add_your_word", R"({"kind": "shortcut", "heard": "sign off", "text": "best, ana"})");
  EXPECT_EQ(summary["rows"].size(), 2u) << summary.dump();
}

TEST_F(YourWords, AKeptWordNeedsNoHeardForm) {
  auto summary = ok("add_your_word", R"({"kind": "keep", "text": " GmbH "})");
  ASSERT_EQ(summary["rows"].size(), 1u) << summary.dump();
  EXPECT_EQ(summary["rows"][0]["kind"], "keep");
  EXPECT_EQ(summary["rows"][0]["text"], "GmbH");
}

TEST_F(YourWords, SummaryKeysWeeksAndLearningSwitch) {
  constexpr int64_t kWeek = 604'800'000;
  // This week runs from a week ago to now, both ends in; last week is the
  // seven days before, its own start in and its end out.
  struct Dictation {
    int64_t at;
    bool fixed;
  } dictations[] = {{kNow, true},          {kNow - kWeek, false},    {kNow + 1, true},
                    {kNow - kWeek - 1, true}, {kNow - 2 * kWeek, false}, {kNow - 2 * kWeek - 1, true}};
  for (const auto& d : dictations) storage::dictation_fix_record(*db, d.fixed, d.at);

  auto summary = ok("your_words");
  // Parsed back the keys are sorted: their order is checked on the reply.
  const std::string text = call("your_words").text;
  EXPECT_LT(text.find("\"learning\""), text.find("\"this_week\""));
  EXPECT_LT(text.find("\"this_week\""), text.find("\"last_week\""));
  EXPECT_LT(text.find("\"last_week\""), text.find("\"rows\""));
  EXPECT_EQ(summary["this_week"], json::array({2, 1}));
  EXPECT_EQ(summary["last_week"], json::array({2, 1}));
  EXPECT_EQ(summary["learning"], true);

  EXPECT_EQ(ok("set_words_learning", R"({"on": false})")["learning"], false);
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'vocab_learning'"), "off");
  EXPECT_EQ(ok("your_words")["learning"], false);
  EXPECT_EQ(ok("set_words_learning", R"({"on": true})")["learning"], true);
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'vocab_learning'"), "on");
  EXPECT_EQ(rejected("set_words_learning", R"({"on": "off"})"),
            "invalid args `on` for command `set_words_learning`: invalid type: string \"off\", expected a boolean");
}

TEST_F(YourWords, SwitchingOneWordTakesExactlyOnOrOff) {
  auto summary = ok("add_your_word", R"({"kind": "word", "text": "Quire"})");
  ASSERT_EQ(summary["rows"].size(), 1u);
  const std::string id = summary["rows"][0]["id"];
  const std::string args = R"({"id": ")" + id + R"(", "state": ")";
  for (const char* state : {"On", "OFF", "", " off"})
    EXPECT_EQ(rejected("set_your_word", args + state + "\"}"), "Unknown state.") << state;
  EXPECT_EQ(one("SELECT state FROM vocab WHERE id = '" + id + "'"), "on") << "nothing changed";

  EXPECT_EQ(ok("set_your_word", args + "off\"}")["rows"], json::array()) << "an entry switched off is not listed";
  EXPECT_EQ(one("SELECT state FROM vocab WHERE id = '" + id + "'"), "off");
  EXPECT_EQ(ok("set_your_word", args + "on\"}")["rows"].size(), 1u);
  // An id that names nothing changes nothing and still answers the summary.
  EXPECT_EQ(ok("set_your_word", R"({"id": "nope", "state": "off"})")["rows"].size(), 1u);
}

}  // namespace
