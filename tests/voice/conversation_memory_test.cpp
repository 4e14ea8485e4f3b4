// The conversation's memory of its lines and its readers, the resume and
// nothing-circled messages, the action check's reading of a reply, and the
// voice prompt's assembly.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "storage/people_fixture.h"
#include "voice/conversation_memory.h"
#include "voice/live_loop.h"
#include "voice/voice_check.h"
#include "voice/voice_prompt.h"

namespace {

using json = nlohmann::json;

class ConversationMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::set_conversation_clock(clock);
    for (auto* r : {&agent::SPOKEN_RING, &agent::USER_RING}) {
      std::lock_guard lock(r->mutex);
      r->entries.clear();
    }
    agent::LAST_USER_LINE_AT.set(std::nullopt);
    agent::LAST_TOOL_DONE_AT.set(std::nullopt);
    agent::AGENT_SPEAKING = false;
    agent::KEY_HELD = false;
    agent::TOOL_CALLS_RUNNING = 0;
  }
  void TearDown() override { agent::set_conversation_clock(nullptr); }
  int64_t now() { return clock->now_ms(); }
  std::shared_ptr<vclock::ManualClock> clock = std::make_shared<vclock::ManualClock>();
};

TEST_F(ConversationMemory, RecentTalkKeepsTheNewestOfEachSideMergedOldestFirst) {
  for (int i = 0; i < 20; ++i) agent::SPOKEN_RING.push("n" + std::to_string(i), now() - 100'000 + i * 1000);
  for (int i = 0; i < 3; ++i) agent::USER_RING.push("u" + std::to_string(i), now() - 86'500 + i * 2000);
  agent::SPOKEN_RING.push("fresh", now() - 400);
  std::string talk = agent::recent_talk(5);
  EXPECT_EQ(talk,
            "User (86 s ago): u0\nUser (84 s ago): u1\nNimbo (84 s ago): n16\nNimbo (83 s ago): n17\n"
            "User (82 s ago): u2\nNimbo (82 s ago): n18\nNimbo (81 s ago): n19\nNimbo (0 s ago): fresh");
}

TEST_F(ConversationMemory, HeardSinceIncludesTheExactInstantAndNothingLater) {
  agent::USER_RING.push("move it", now() - 5000);
  agent::USER_RING.push("to friday", now() - 2000);
  EXPECT_EQ(agent::heard_since(now() - 2000), "to friday");
  EXPECT_EQ(agent::heard_since(now() - 5000), "move it to friday");
  EXPECT_EQ(agent::heard_since(now() + 1), std::nullopt);
}

// Look mode compares the moment of the latest question with its own
// monotonic instants; the nothing-circled hand-back counts as a question.
TEST_F(ConversationMemory, LastQuestionIsOnTheMonotonicClock) {
  // Look mode's monotonic instants come from the process clock.
  vclock::install(clock.get());
  struct Restore {
    ~Restore() { vclock::install(nullptr); }
  } restore;
  EXPECT_EQ(agent::last_question_at(), std::nullopt);
  agent::LAST_USER_LINE_AT.set(now() - 2500);
  EXPECT_EQ(agent::last_question_at(), clock->mono_ns() - 2'500'000'000LL);
  clock->advance_ms(1000);
  (void)agent::nothing_circled_note("what is this");
  EXPECT_EQ(agent::last_question_at(), clock->mono_ns());
}

TEST_F(ConversationMemory, AQuestionCountsOnlyWhenNewerThanTheUsersLine) {
  struct Case {
    std::string line;
    int64_t said_ago, user_ago;
    bool question;
  };
  for (const Case& c : {Case{"Which one?   ", 1000, 5000, true}, Case{"Done.", 1000, 5000, false},
                        Case{"Which one?", 5000, 1000, false}}) {
    SCOPED_TRACE(c.line);
    agent::SPOKEN_RING.push(c.line, now() - c.said_ago);
    agent::LAST_USER_LINE_AT.set(now() - c.user_ago);
    EXPECT_EQ(agent::asked_a_question(), c.question);
  }
}

TEST_F(ConversationMemory, AnAnswerIsOwedForAMinuteUntilNimboSpeaks) {
  agent::LAST_USER_LINE_AT.set(now() - 30'000);
  EXPECT_TRUE(agent::answer_pending());
  agent::LAST_USER_LINE_AT.set(now() - 61'000);
  EXPECT_FALSE(agent::answer_pending());
  agent::TOOL_CALLS_RUNNING = 1;
  EXPECT_TRUE(agent::answer_pending());
  agent::TOOL_CALLS_RUNNING = 0;
  agent::LAST_USER_LINE_AT.set(now() - 30'000);
  agent::SPOKEN_RING.push("Here it is.", now() - 10'000);
  EXPECT_FALSE(agent::answer_pending());
}

TEST_F(ConversationMemory, NoteLinesSkipWrittenAndOldNotes) {
  auto note = [&](std::string title, std::string origin, int64_t age_ms) {
    storage::NoteRecord n;
    n.title = std::move(title);
    n.body = "one two three";
    n.origin = std::move(origin);
    n.created_at = now() - age_ms;
    return n;
  };
  std::vector<storage::NoteRecord> notes{note("Mine", "written", 1000), note("Plan", "spoken", 359 * 60'000),
                                         note("Old", "spoken", 21'600'000)};
  EXPECT_EQ(agent::note_lines(notes, now()), "- \"Plan\" (3 words, 359 min ago)");
  EXPECT_EQ(agent::snake_key("follow-up date"), "follow_up_date");
}

TEST_F(ConversationMemory, TurnLinesNameTheSpeakerAndLabelAScreenReading) {
  const std::string reading = "[A reading of my screen: " + std::string(400, 'x') + "]";
  struct Case {
    std::string speaker, text;
    std::optional<std::string> line;
  } cases[] = {
      {"user", "mail Sam", "User: mail Sam"},
      {"nimbo", "Which Sam?", "Nimbo: Which Sam?"},
      {"user", "  ", std::nullopt},
      {"user", reading,
       "Screen reading (a picture of their screen, not something they said): " + reading.substr(0, 300)},
      {"nimbo", reading, "Nimbo: " + reading},
  };
  for (const auto& c : cases) {
    storage::SessionTurn turn;
    turn.speaker = c.speaker;
    turn.text = c.text;
    EXPECT_EQ(agent::turn_line(turn), c.line) << c.speaker << ": " << c.text.substr(0, 30);
  }
}

TEST_F(ConversationMemory, ResumeMessagesByWhatWasOpen) {
  EXPECT_EQ(agent::resume_message(std::nullopt, std::nullopt, false), std::nullopt);
  auto speaking = json::parse(*agent::resume_message(std::nullopt, std::nullopt, true));
  EXPECT_EQ(speaking["type"], "InjectAgentMessage");
  EXPECT_EQ(speaking["message"], "Sorry, the connection dropped for a moment. Where was I?");
  auto open = json::parse(*agent::resume_message("book it", std::nullopt, true));
  EXPECT_EQ(open["content"], "[The connection dropped before you answered. Answer what I said now: \u201cbook it\u201d]");
  auto step = json::parse(*agent::resume_message("book it", agent::FinishedStep{"add_task", "added"}, false));
  EXPECT_EQ(step["content"],
            "[The connection dropped just after your add_task step finished. It reported: added. Do not do that "
            "step again. Tell me the outcome of what I asked: \u201cbook it\u201d]");
}

TEST_F(ConversationMemory, NothingCircledTurns) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto queue = std::make_shared<agent::TextQueue>();
  agent::register_conversation({running, queue});
  ASSERT_TRUE(agent::nothing_circled_note("  what is this  "));
  ASSERT_TRUE(agent::nothing_circled_note("   "));
  EXPECT_EQ(json::parse(*queue->try_receive())["content"],
            "what is this\n\n(Nothing was circled. Answer this the usual way.)");
  EXPECT_EQ(json::parse(*queue->try_receive())["content"],
            "(Nothing was circled.) Answer what I just asked, the usual way.");
  EXPECT_EQ(agent::last_user_line_at(), now());
  agent::unregister_conversation(queue);
}

// Only {"ok": true} lets the action go, a "no" with its question asks it,
// and every check that cannot be made is an error that lets nothing go.
TEST(VoiceCheck, OnlyABooleanYesLetsTheActionGo) {
  constexpr const char* kGo = "(go ahead)";
  constexpr const char* kNotMade = "(not made)";
  struct Case {
    Result<std::string> reply;
    std::string verdict;
  };
  const Case cases[] = {
      {std::string(R"(Sure: {"ok": false, "ask": " Which Sam? "} -- done)"), "Which Sam?"},
      {std::string(R"({"ok": true})"), kGo},
      {std::string(R"({"ok": "false", "ask": "Which Sam?"})"), kNotMade},
      {std::string(R"({"ok": "true"})"), kNotMade},
      {std::string(R"({"ok": false, "ask": "  "})"), kNotMade},
      {std::string(R"({"ask": "Which Sam?"})"), kNotMade},
      {std::string("no json here"), kNotMade},
      {std::string(""), kNotMade},
      {fail("the model did not answer"), kNotMade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? *c.reply : c.reply.error());
    auto model = [&](std::string_view, std::string_view user) -> Result<std::string> {
      EXPECT_NE(user.find("ACTION:\nsend mail"), std::string_view::npos);
      return c.reply;
    };
    auto checked = agent::voice_check("User: mail Sam", "send mail", model);
    EXPECT_EQ(checked ? checked->value_or(kGo) : std::string(kNotMade), c.verdict);
  }
  bool asked = false;
  auto blank = agent::voice_check("  ", "send mail", [&](std::string_view, std::string_view) -> Result<std::string> {
    asked = true;
    return std::string(R"({"ok": true})");
  });
  EXPECT_FALSE(blank) << "nothing said, nothing to check against";
  EXPECT_FALSE(asked) << "no conversation, no request";
}

class VoicePrompt : public people_test::PeopleStoreTest {};

TEST_F(VoicePrompt, NamesTheUserAndSkipsBlankBlocks) {
  agent::set_prompt_hooks({.open_loops_block = [](const storage::Storage&) { return std::string("  \n "); }});
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('user_name', '')");
  std::string prompt = agent::voice_prompt(s);
  agent::set_prompt_hooks({});
  EXPECT_TRUE(prompt.starts_with("You are Nimbo, ")) << prompt.substr(0, 80);
  EXPECT_NE(prompt.find("SCREEN AND TYPING (how you read their screen and type for them):"), std::string::npos);
  EXPECT_NE(prompt.find("About yourself: never explain how you are built."), std::string::npos);
  EXPECT_NE(prompt.find("\n\nABOUT QUILLET (what you are part of"), std::string::npos);
  EXPECT_EQ(prompt.find("\n\n\n"), std::string::npos) << "a blank block adds no extra blank line";
  // The keys and places of this desktop, as the typed Ask prompt names them.
  for (const char* mac : {"Mac", "Command-Option", "Option-Space", "menu bar"})
    EXPECT_EQ(prompt.find(mac), std::string::npos) << mac;
  for (const char* here : {"You live on their computer and", "hold Super+Alt anywhere", "helper cards and Alt+Space",
                           "encrypted on this computer; they can pause from the tray;", "kept on their own computer."})
    EXPECT_NE(prompt.find(here), std::string::npos) << here;
}

}  // namespace
