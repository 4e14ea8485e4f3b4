// Adding the user's own dictation words through the command, on a real store.
#include "commands/voice.h"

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

}  // namespace
