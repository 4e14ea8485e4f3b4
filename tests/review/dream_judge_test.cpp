// The judge's input and reply: the input text with every block, the
// reading of replies with and without fences, and the small rules around
// them (changed diff lines, decimal markers, the log's key order).
#include <gtest/gtest.h>

#include "agents/folder_summary.h"
#include "core/json.h"
#include "storage/sessions/sessions.h"
#include "tests/review/dream_fixture.h"
#include "writing/edits_clips.h"

namespace {

using dream_test::DreamTest;
using dream_test::kNow;

TEST_F(DreamTest, JudgeInputHoldsEveryBlockInItsPlace) {
  add("L1", "Send Ana the deck", "contact = 'Ana', deadline_label = 'Friday', kind = 'reply'", kNow, "Mail", "x",
      "can you send the deck");
  add("L2", "Write the launch notes", "", kNow, "Notes", "x", "");
  exec(fmt::format("INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, state, updated_at) "
                   "VALUES ('L2', 'notes.md', 'editor', '', {0}, {0}, 'looks_finished', {0})",
                   kNow - 86'400'000));
  auto recent = storage::open_session(s, "Nimbo", "chat", kNow - 3'600'000);
  // The last four turns as said: two replies in a row both stay, and the
  // unasked first message is older than the four.
  storage::insert_session_turn(s, *recent, "nimbo", "Your brief is ready");
  storage::insert_session_turn(s, *recent, "user", "help me with the deck");
  storage::insert_session_turn(s, *recent, "nimbo", "Here is a plan");
  storage::insert_session_turn(s, *recent, "nimbo", "And a second thought");
  storage::insert_session_turn(s, *recent, "user", "thanks");
  auto old = storage::open_session(s, "Nimbo", "chat", kNow - 73 * 3'600'000);
  storage::insert_session_turn(s, *old, "user", "an old chat");
  exec(fmt::format("UPDATE sessions SET title = 'Deck' WHERE id = '{}'", *recent));
  // Eight clips in one folder: six names and an ellipsis.
  for (int i = 0; i < 8; ++i) testsupport::write_file(edits::clips_dir() / "Launch" / fmt::format("c{}.mov", i), "");
  dream::Kinds kinds = dream::Kinds::all();
  kinds.code = false;
  const std::vector<agents::Agent> agents = {{"a1", "Docs Maker", "idle", "Makes docs", "Made the plan"}};
  auto loops = storage::list_tasks(s);
  std::sort(loops.begin(), loops.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const std::string text = dream::record(s, loops, agents, kinds, kNow);

  const std::string placeholder =
      "(none: coding is not set up yet; a loop that is a code change is still \"do\" with kind code, and Nimbo asks "
      "the person to connect a coding tool)";
  EXPECT_EQ(placeholder.size(), 143u);
  EXPECT_TRUE(text.starts_with("ALLOWED: docs, reply, research, video\nCODING FOLDERS: " + placeholder +
                               "\n\nTHE CLIPS FOLDER: 8 clip(s) in " + edits::clips_dir().string() +
                               ": folder \"Launch\": 8 clip(s), newest "))
      << text;
  EXPECT_NE(text.find(", not cut by Nimbo yet: "), std::string::npos);
  EXPECT_NE(text.find(", \u2026\n\nHOW THEY MAKE VIDEOS (from memory; copy what applies into a video instruction):\n"
                      "(nothing learned yet: cut by the platform's rules, and the first cut they judge starts it)"
                      "\n\nOPEN LOOPS:\n"
                      "- id L1: Send Ana the deck (with Ana; from Mail; due Friday; a message waiting on a reply) "
                      "said: \"can you send the deck\"\n"
                      "- id L2: Write the launch notes (with nobody named; from Notes; THE PERSON HAS BEEN WORKING ON "
                      "IT: notes.md in editor, last 13 Nov, looks finished)\n\n"
                      "THEIR CHATS WITH NIMBO (last 3 days):\n- chat " +
                      *recent + " \"Deck\" (14 Nov):\n  user: help me with the deck\n  nimbo: Here is a plan\n  nimbo: And a "
                                "second thought\n  user: thanks\n\n"
                                "THEIR AGENTS:\n- Docs Maker (idle): Makes docs; latest: Made the plan"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("an old chat"), std::string::npos);
  EXPECT_EQ(text.find("Your brief is ready"), std::string::npos);
  // Six names of eight.
  size_t names = 0;
  for (size_t at = text.find(".mov"); at != std::string::npos; at = text.find(".mov", at + 1)) ++names;
  EXPECT_EQ(names, 6u);
}

TEST_F(DreamTest, EmptySourcesGiveTheirPlaceholders) {
  add("L1", "Plan", "");
  dream::Kinds off{false, false, false, false, false};
  const std::string text = dream::record(s, storage::list_tasks(s), {}, off, kNow);
  EXPECT_TRUE(text.starts_with("ALLOWED: nothing\n")) << text;
  EXPECT_NE(text.find("THE CLIPS FOLDER: empty (" + edits::clips_dir().string() +
                      "): no video can be cut until clips are dropped there"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("THEIR CHATS WITH NIMBO (last 3 days):\n(none)\n\nTHEIR AGENTS:\n(none)")) << text;
}

TEST_F(DreamTest, ClipsLineNamesTheDayOfTheLastCut) {
  testsupport::write_file(edits::clips_dir() / "a.mov", "");
  dream::set_marker(s, "dream_clips_used", 0);
  EXPECT_NE(dream::clips_line(s).find("not cut by Nimbo yet"), std::string::npos);
  dream::set_marker(s, "dream_clips_used", 4'102'444'800'000);  // 1 Jan 2100
  EXPECT_NE(dream::clips_line(s).find(", Nimbo cut a video from them on 1 Jan: a.mov"), std::string::npos)
      << dream::clips_line(s);
}

TEST(DreamReply, ReadsVerdictsOnlyFromAWholeReply) {
  const std::string one = R"({"loops":[{"id":"1","verdict":"do","kind":null}]})";
  struct Case {
    std::string reply;
    size_t count;
  } cases[] = {
      {"```json\n" + one + "\n```", 1},
      {one, 1},
      {"Here you go:\n```json\n" + one + "\n```", 0},
      {R"({"loops":[]})", 0},
      {"{}", 0},
      {"[]", 0},
      {R"({"loops":[{"id":"1","verdict":"do"}],"note":"x"})", 1},
      {R"([[{"id":"1","verdict":"do"}]])", 1},
      {R"([{"id":"1","verdict":"do"}])", 0},
      {R"({"loops":[{"id":"1","verdict":"do"},{"verdict":"do"}]})", 0},
      {R"({"loops":[{"id":"1"}]})", 0},
      {R"({"loops":[{"id":1,"verdict":"do"}]})", 0},
      {R"({"loops":[{"id":"1","id":"2","verdict":"do"}]})", 0},
      {R"({"loops":[],"loops":[]})", 0},
      {one + " trailing", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dream::parse_verdicts(c.reply).size(), c.count) << c.reply;
  auto v = dream::parse_verdicts(R"({"loops":[{"id":"1","verdict":"do","kind":null},{"id":"2","verdict":"x","kind":"null"}]})");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FALSE(v[0].kind);
  EXPECT_EQ(v[1].kind, std::optional<std::string>("null"));
  EXPECT_FALSE(dream::may_do(v[1], {}, false));
}

TEST(DreamReply, ChangedLinesMarkersAndLogOrder) {
  const std::string diff = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\r\n+new\n context\n+\n+++\n";
  auto lines = dream::changed_lines(diff);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "-old");
  EXPECT_EQ(lines[1], "+new");
  EXPECT_EQ(lines[2], "+");

  dream::Report r;
  r.log.push_back({5, "hi"});
  EXPECT_NE(jsonx::dump(dream::to_json(r)).find(R"("log":[{"at":5,"text":"hi"}])"), std::string::npos);
}

TEST_F(DreamTest, MarkersReadWholeNumbersOnly) {
  struct Case {
    const char* stored;
    int64_t value;
  } cases[] = {{"123", 123}, {"+7", 7}, {"-5", -5}, {"12a", 0}, {"", 0}, {"+", 0}, {" 1", 0},
               {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : cases) {
    s.set_string_setting("dream_clips_seen", c.stored);
    EXPECT_EQ(dream::marker(s, "dream_clips_seen"), c.value) << c.stored;
  }
  EXPECT_EQ(dream::marker(s, "dream_last_pass"), 0);
}

}  // namespace
