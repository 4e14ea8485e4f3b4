// The writing page's voice commands through the registry on a real store:
// each answers the whole status; the on switch is stored as 1 or 0 and
// only takes a boolean; phrases are trimmed and a phrase of spaces records
// nothing; built-in phrases are allowed by their "starter:" id.
#include "commands/writing.h"

#include "core/clock.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;
using command_test::Reply;

constexpr int64_t kNow = 1'760'000'000'000;

struct WritingCommands : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  WritingCommands() {
    vclock::install(&clock);
    commands::register_writing(reg);
  }
  ~WritingCommands() override { vclock::install(nullptr); }

  // The avoided entries as "id|text|scope".
  static std::vector<std::string> avoided(const json& status) {
    std::vector<std::string> out;
    for (const auto& l : status["avoid"])
      out.push_back(l["id"].get<std::string>() + "|" + l["text"].get<std::string>() + "|" +
                    l["scope"].get<std::string>());
    return out;
  }
  static bool lists(const json& status, const std::string& entry) {
    const auto all = avoided(status);
    return std::find(all.begin(), all.end(), entry) != all.end();
  }
};

TEST_F(WritingCommands, AFreshStatusIsOnWithItsKeysInOrder) {
  Reply r = call("your_writing");
  ASSERT_TRUE(r.ok) << r.message();
  const std::vector<std::string> keys = {"on",          "this_month", "last_month", "average",
                                         "measured_on", "drafts",     "lessons",    "avoid"};
  size_t at = 0;
  for (const auto& k : keys) {
    const size_t found = r.text.find("\"" + k + "\":", at);
    ASSERT_NE(found, std::string::npos) << k << " in order in " << r.text;
    at = found;
  }
  const json status = json::parse(r.text);
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["avoid"].size(), 45u) << "every built-in phrase, with nothing written yet";
  EXPECT_TRUE(lists(status, "starter:circle back|circle back|"));
}

TEST_F(WritingCommands, TheSwitchStoresOneOrZeroAndTakesOnlyABoolean) {
  EXPECT_EQ(ok("set_writing_on", R"({"on": false})")["on"], false);
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'your_voice_on'"), "0");
  EXPECT_EQ(ok("your_writing")["on"], false);
  EXPECT_EQ(ok("set_writing_on", R"({"on": true})")["on"], true);
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'your_voice_on'"), "1");
  struct Case {
    const char* args;
    const char* error;
  } refusals[] = {
      {R"({"on": "false"})", "invalid type: string \"false\", expected a boolean"},
      {R"({"on": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"on": null})", "invalid type: null, expected a boolean"},
      {R"({})", "command set_writing_on missing required key on"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(rejected("set_writing_on", c.args), std::string("invalid args `on` for command `set_writing_on`: ") + c.error)
        << c.args;
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'your_voice_on'"), "1") << "a refusal stores nothing";
}

TEST_F(WritingCommands, AvoidingAndRemovingPhrases) {
  // Spaces alone record nothing and still answer the status.
  json status = ok("add_writing_avoid", R"({"text": "  \t "})");
  EXPECT_EQ(status["avoid"].size(), 45u);
  EXPECT_EQ(one("SELECT count(*) FROM voice_lessons"), "0");

  status = ok("add_writing_avoid", R"({"text": "  circle back "})");
  const std::string id = one("SELECT id FROM voice_lessons WHERE kind = 'avoid' AND text = 'circle back'");
  ASSERT_NE(id, "<none>");
  EXPECT_TRUE(lists(status, id + "|circle back|cut"));
  EXPECT_FALSE(lists(status, "starter:circle back|circle back|")) << "the stored phrase stands for the built-in";
  status = ok("add_writing_avoid", R"({"text": "per my last email"})");
  const auto all = avoided(status);
  ASSERT_GE(all.size(), 3u);
  EXPECT_FALSE(all[0].starts_with("starter:") || all[1].starts_with("starter:"))
      << "the user's phrases come before the built-ins";
  EXPECT_TRUE(all[2].starts_with("starter:"));

  // A built-in phrase is allowed by its starter id and leaves the list.
  status = ok("remove_writing_lesson", R"({"id": "starter:delve"})");
  EXPECT_FALSE(lists(status, "starter:delve|delve|"));
  EXPECT_EQ(one("SELECT kind || '|' || text || '|' || app || '|' || thread || '|' || state FROM voice_lessons "
                "WHERE kind = 'allow'"),
            "allow|delve|||on");
  // A stored phrase is switched off, and the built-in is in force again.
  status = ok("remove_writing_lesson", json{{"id", id}}.dump());
  EXPECT_EQ(one("SELECT state FROM voice_lessons WHERE id = '" + id + "'"), "off");
  EXPECT_TRUE(lists(status, "starter:circle back|circle back|"));
  // An id that names nothing changes nothing.
  EXPECT_EQ(ok("remove_writing_lesson", R"({"id": "nope"})")["avoid"], status["avoid"]);
}

TEST_F(WritingCommands, RulesAreListedWithTheirScopeAndRemovedByTheirId) {
  exec("INSERT INTO voice_lessons (id, kind, text, app, thread, count, created_at, last_at) VALUES "
       "('r1', 'rule', 'No greeting', 'Slack', 'design', 2, 1, 1)");
  const auto status = nlohmann::ordered_json::parse(call("your_writing").text);
  ASSERT_EQ(status["lessons"].size(), 1u);
  EXPECT_EQ(status["lessons"][0].dump(),
            R"({"id":"r1","kind":"rule","text":"No greeting","scope":"Slack · design","count":2})");
  EXPECT_EQ(ok("remove_writing_lesson", R"({"id": "r1"})")["lessons"], json::array());
}

}  // namespace
