// The conversation's ears on a fed transcript and a clock the test moves,
// the addressee judgement and owed-action question against a loopback model
// server, the echo test, lines said for other features and promised jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "models/backend.h"
#include "support/loopback_models.h"
#include "tests/support/temp_home.h"
#include "tests/support/ws_server.h"
#include "voice/addressee.h"
#include "voice/conversation_slot.h"
#include "voice/ears.h"
#include "voice/in_flight.h"
#include "voice/live_loop.h"
#include "voice/voice_audio.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using meeting_transcribe::Speaker;
using testsupport::Reply;

using testsupport::chat_reply;

// A registered conversation whose queue the test reads, the process clock
// installed, and every flag the ears read set back.
class Ears : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    agent::register_conversation({running, outgoing});
    {
      std::lock_guard lock(agent::SPOKEN_RING.mutex);
      agent::SPOKEN_RING.entries.clear();
    }
    agent::AGENT_SPEAKING = false;
    agent::AGENT_QUIET_SINCE_MS = 0;
    agent::KEY_HELD = false;
    agent::BARGE_IN = false;
    agent::BARGE_IN_AT_MS = 0;
    agent::ECHO_CANCELLED = false;
    agent::SELF_TEST = false;
    agent::ADDRESSEE_STATE = 0;
    agent::NOT_SAID_SLOT.set(std::nullopt);
    // No credentials: a judgement cannot be made and fails open.
    unsetenv("OPENAI_API_KEY");
    testsupport::point_models_at(server);
  }
  void TearDown() override {
    testsupport::restore_models();
    agent::unregister_conversation(outgoing);
    vclock::install(nullptr);
  }
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    while (auto t = outgoing->try_receive()) {
      auto j = json::parse(*t);
      if (j["type"] == "InjectUserMessage") out.push_back(j["content"]);
    }
    return out;
  }
  void nimbo_said(const std::string& line, int64_t ago_ms = 0) { agent::SPOKEN_RING.push(line, clock.now_ms() - ago_ms); }

  testsupport::TempHome home;
  vclock::ManualClock clock;
  testsupport::LoopbackServer server;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<agent::TextQueue> outgoing = std::make_shared<agent::TextQueue>();
  std::shared_ptr<meeting_transcribe::Transcript> transcript = std::make_shared<meeting_transcribe::Transcript>();
  agent::Listening ears{transcript};
};

TEST_F(Ears, OwnVoiceIsDroppedWhileNimboSpeaksAndTakenTwoSecondsAfter) {
  vlog::Capture log;
  nimbo_said("Your meeting with Sam starts at three today");
  agent::AGENT_SPEAKING = true;
  transcript->append_final_in(Speaker::Me, std::nullopt, "your meeting with Sam starts at three today", std::nullopt);
  ears.pass();
  clock.advance_ms(800);
  ears.pass();
  EXPECT_TRUE(taken().empty());
  EXPECT_NE(log.text().find("[agent] heard Nimbo's own voice, not taken"), std::string::npos);
  EXPECT_NE(testsupport::slurp(app_paths::product_log_dir() / "voice.log").find("[agent] heard Nimbo's own voice"),
            std::string::npos)
      << "the ears' lines are the voice agent's, in voice.log too";
  agent::AGENT_SPEAKING = false;
  agent::AGENT_QUIET_SINCE_MS = static_cast<uint64_t>(clock.now_ms());
  clock.advance_ms(2000);
  transcript->append_final_in(Speaker::Me, std::nullopt, "your meeting with Sam starts at three today", std::nullopt);
  ears.pass();
  clock.advance_ms(700);
  ears.pass();
  EXPECT_EQ(taken(), std::vector<std::string>{"your meeting with Sam starts at three today"});
}

TEST_F(Ears, LinesCloseTogetherAreJoinedAndAPartialBlocksTaking) {
  transcript->append_final_in(Speaker::Me, std::nullopt, "move the dentist", std::nullopt);
  ears.pass();
  clock.advance_ms(500);
  transcript->append_final_in(Speaker::Me, std::nullopt, " to friday ", std::nullopt);
  transcript->append_final_in(Speaker::Others, std::nullopt, "and the TV said this", std::nullopt);
  transcript->set_partial(Speaker::Me, "and also");
  ears.pass();
  clock.advance_ms(5000);
  ears.pass();
  EXPECT_TRUE(taken().empty());
  transcript->set_partial(Speaker::Me, "");
  clock.advance_ms(700);
  ears.pass();
  EXPECT_EQ(taken(), std::vector<std::string>{"move the dentist to friday"});
}

TEST_F(Ears, TheFirstLineIsNotJudgedLaterOnesAreUnlessTheKeyIsHeld) {
  struct Step {
    std::string line;
    bool key;
    uint8_t state;
  };
  for (const Step& s : {Step{"hello", false, 0}, Step{"add milk", false, 1}, Step{"add eggs", true, 0}}) {
    SCOPED_TRACE(s.line);
    agent::KEY_HELD = s.key;
    // Judgements fail open at once; stop them from settling the state first.
    agent::ADDRESSEE_STATE = 0;
    transcript->append_final_in(Speaker::Me, std::nullopt, s.line, std::nullopt);
    ears.pass();
    clock.advance_ms(700);
    uint64_t before = agent::JUDGED_TURN.load();
    ears.pass();
    EXPECT_EQ(agent::JUDGED_TURN.load(), before + 1);
    EXPECT_EQ(agent::LAST_HEARD_LINE.get(), s.line);
    if (s.state == 0) { EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 0); }
    // The judgement runs on a thread of its own: it must have ended before
    // this test's clock and server go away.
    if (s.state == 1) {
      auto judged = [line = before + 1] {
        std::lock_guard lock(agent::VERDICT_HISTORY.mutex);
        return std::ranges::any_of(agent::VERDICT_HISTORY.entries, [&](const auto& e) { return e.first == line; });
      };
      for (int i = 0; i < 500 && !judged(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(judged());
    }
  }
}

TEST_F(Ears, TalkingOverNimbo) {
  struct Case {
    std::string partial;
    bool echo_cancelled, key;
    bool stops;
  };
  const Case cases[] = {
      {"wait a", true, false, false},
      {"wait a second", true, false, true},
      {"wait a second", false, false, false},
      {"uh", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partial);
    agent::BARGE_IN = false;
    agent::BARGE_IN_AT_MS = 0;
    agent::AGENT_SPEAKING = true;
    agent::ECHO_CANCELLED = c.echo_cancelled;
    agent::KEY_HELD = c.key;
    transcript->set_partial(Speaker::Me, c.partial);
    ears.pass();
    EXPECT_EQ(agent::BARGE_IN.load(), c.stops);
  }
  // Once per 3 s, even with the key held.
  agent::BARGE_IN = false;
  ears.pass();
  EXPECT_FALSE(agent::BARGE_IN.load());
  clock.advance_ms(3001);
  ears.pass();
  EXPECT_TRUE(agent::BARGE_IN.load());
  transcript->set_partial(Speaker::Me, "");
}

TEST_F(Ears, ASelfTestDiscardsHeardLines) {
  agent::SELF_TEST = true;
  transcript->append_final_in(Speaker::Me, std::nullopt, "testing one two", std::nullopt);
  ears.pass();
  clock.advance_ms(1000);
  ears.pass();
  agent::SELF_TEST = false;
  ears.pass();
  EXPECT_TRUE(taken().empty());
}

TEST_F(Ears, VerdictsAreKeptFiftyDeepAndALateNoIsIgnored) {
  vlog::Capture log;
  for (int i = 0; i < 51; ++i) agent::record_verdict(1000 + i, "x", true, 1);
  EXPECT_EQ(agent::VERDICT_HISTORY.size(), 50u);
  {
    std::lock_guard lock(agent::VERDICT_HISTORY.mutex);
    EXPECT_EQ(agent::VERDICT_HISTORY.entries.front().first, 1001u);
  }
  uint64_t line = agent::take_heard("the news at ten", false);
  agent::ADDRESSEE_STATE = 1;
  agent::record_verdict(line - 1, "older", false, 3);
  EXPECT_NE(log.text().find("[agent] late verdict ignored: the line was already answered"), std::string::npos);
  EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 1);
  agent::record_verdict(line, "the news at ten", false, 3);
  EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 2);
  EXPECT_EQ(agent::NOT_SAID_SLOT.take(), "the news at ten");
  agent::ADDRESSEE_STATE = 1;
  agent::record_verdict(line, "the news at ten", true, 3);
  EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 0);
}

// A conversation stopped and another started at once: when the first one's
// listening comes to its end, the second keeps its ears.
TEST_F(Ears, ANewConversationKeepsItsEarsWhenTheLastOnesListeningEnds) {
  testsupport::WsServer dictation("tok", 0ms, "/v1/dictate");
  const std::string url = dictation.url();
  setenv("NIMBO_PROXY_URL", ("http://" + url.substr(5, url.find("/v1/") - 5)).c_str(), 1);
  backend::set_session_token("tok");
  vlog::Capture log;
  // The listening threads still running: the first conversation's comes to
  // its end a moment after the second one's ears are open.
  auto listening_drops_to = [&](int n) {
    for (int i = 0; i < 200; ++i) {
      if (agent::listening_threads_for_tests() <= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  auto first = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(agent::open_ears(first, 48000)) << log.text();
  // Connected: the first conversation's listening is under way.
  ASSERT_TRUE(dictation.wait_for([](const std::vector<testsupport::WsFrame>& frames) { return !frames.empty(); }));
  // What stopping a conversation does, then the next one's start.
  *first = false;
  agent::close_ears();
  auto second = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(agent::open_ears(second, 48000)) << log.text();
  EXPECT_TRUE(listening_drops_to(1)) << log.text();
  EXPECT_TRUE(agent::RECOGNISER_EARS.load());
  *second = false;
  agent::close_ears();
  EXPECT_FALSE(agent::RECOGNISER_EARS.load());
  EXPECT_TRUE(listening_drops_to(0)) << log.text();
  backend::set_session_token(std::nullopt);
  unsetenv("NIMBO_PROXY_URL");
}

TEST_F(Ears, OnlyTheExactDeepgramKeepsTheEarsOff) {
  vlog::Capture log;
  setenv("NIMBO_TALK_EARS", "deepgram", 1);
  EXPECT_FALSE(agent::open_ears(running, 48000));
  setenv("NIMBO_TALK_EARS", "Deepgram", 1);
  // The recogniser itself is not here yet, so the ears still do not open;
  // what shows that they tried is the recogniser being asked at all.
  EXPECT_FALSE(agent::open_ears(running, 48000));
  unsetenv("NIMBO_TALK_EARS");
  EXPECT_FALSE(agent::RECOGNISER_EARS.load());
}

TEST_F(Ears, EchoNeedsSeventyPercentOfRecentWords) {
  nimbo_said("one two three four five six seven eight nine ten");
  nimbo_said("alpha beta gamma", 21'000);
  struct Case {
    std::string heard;
    bool echo;
  };
  const Case cases[] = {
      {"one two three four five six seven x y z", true},
      {"one two three four five six x y z w", false},
      {"ONE, two! three", true},
      {"alpha beta gamma", false},
      {"?!...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::is_own_echo(c.heard), c.echo) << c.heard;
}

TEST_F(Ears, TheJudgementFailsOpen) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  struct Case {
    std::optional<std::string> reply;  // none: the model call fails
    bool to_nimbo;
  };
  const Case cases[] = {
      {R"({"to_nimbo": false})", false}, {R"(  {"to_nimbo": true} )", true}, {R"({"to_nimbo": "false"})", true},
      {"not json", true},                {R"({"other": 1})", true},           {std::nullopt, true},
  };
  for (const Case& c : cases) {
    if (c.reply) server.enqueue_for("talk_addressee", Reply::json(200, chat_reply(*c.reply)));
    else server.enqueue_for("talk_addressee", Reply::json(500, R"({"error":"down"})"));
    EXPECT_EQ(agent::is_addressed("is it raining"), c.to_nimbo) << c.reply.value_or("(error)");
  }
  auto body = jsonx::parse_strict(server.requests().back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][1]["content"],
            "CONVERSATION SO FAR (oldest first):\n(nothing yet)\n\nJUST HEARD by the microphone:\nis it raining");
  EXPECT_TRUE((*body)["messages"][0]["content"].get<std::string>().ends_with(
      "Respond with JSON only: {\"to_nimbo\": true|false}"));
  unsetenv("OPENAI_API_KEY");
}

TEST_F(Ears, OnlyAClearOwedTrueCounts) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  struct Case {
    std::string reply;
    bool owed;
  };
  const Case cases[] = {{R"({"owed": true})", true}, {"\n {\"owed\": true}\n", true}, {R"({"owed":"true"})", false},
                        {R"({"owed": 1})", false},   {"nope", false}};
  for (const Case& c : cases) {
    server.enqueue_for("type_check", Reply::json(200, chat_reply(c.reply)));
    EXPECT_EQ(agent::owes_action("add a task", "I'll add that now.", ""), c.owed) << c.reply;
  }
  server.enqueue_for("type_check", Reply::json(500, "{}"));
  EXPECT_FALSE(agent::owes_action("a", "b", "open_loops"));
  auto body = jsonx::parse_strict(server.requests()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][1]["content"],
            "WHAT THEY ASKED: add a task\nITS LAST WORDS: I'll add that now.\nREAD-ONLY STEPS RUN: none");
  EXPECT_EQ((*body)["messages"][0]["content"].get<std::string>().size(), 595u);
  unsetenv("OPENAI_API_KEY");
}

// The answer can come after the user moved on, or after the conversation
// that heard the line ended and the next one (the fixture's) began.
TEST_F(Ears, ALineThatOwesAnActionIsNudgedUnlessTheUserMovedOnOrItsConversationEnded) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  struct Case {
    const char* what;
    bool moved_on, ended, nudged;
  };
  for (const Case& c : {Case{"same turn", false, false, true}, Case{"moved on", true, false, false},
                        Case{"its conversation ended", false, true, false}}) {
    SCOPED_TRACE(c.what);
    server.enqueue_for("type_check", Reply::json(200, chat_reply(R"({"owed": true})")));
    agent::PROMISE_PENDING = true;
    uint64_t turn = agent::JUDGED_TURN.load();
    if (c.moved_on) agent::JUDGED_TURN.fetch_add(1);
    auto heard_in = c.ended ? std::make_shared<std::atomic<bool>>(false) : running;
    agent::check_said_not_done("add milk", "I'll add milk to your list.", "", turn, heard_in);
    EXPECT_FALSE(agent::PROMISE_PENDING.load());
    auto lines = taken();
    if (c.nudged) EXPECT_EQ(lines, std::vector<std::string>{std::string(agent::kSaidNotDoneNudge)});
    else EXPECT_TRUE(lines.empty());
  }
  unsetenv("OPENAI_API_KEY");
}

TEST_F(Ears, ALineSaidAgainWithin120SecondsIsNotSaidAgain) {
  vlog::Capture log;
  EXPECT_TRUE(agent::inject_message("Your piece is ready."));
  EXPECT_TRUE(agent::inject_message("  your   PIECE is ready. "));
  EXPECT_NE(log.text().find("[agent] not said again:"), std::string::npos);
  EXPECT_FALSE(agent::inject_message("   "));
  agent::unregister_conversation(outgoing);
  EXPECT_FALSE(agent::inject_message("Something else."));
}

TEST_F(Ears, APromisedJobThatEndsUntoldSaysSoInTheNotch) {
  agent::unregister_conversation(outgoing);
  std::mutex mutex;
  std::vector<std::string> notices;
  notch::EmitFn emit = [&](std::string_view, const std::string& payload) {
    std::lock_guard lock(mutex);
    notices.push_back(payload);
  };
  uint64_t before = agent::PROMISED_JOBS.load();
  {
    auto job = agent::InFlight::promised(emit, "that piece");
    EXPECT_EQ(agent::PROMISED_JOBS.load(), before + 1);
    clock.advance_ms(91'000);
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!notices.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(agent::PROMISED_JOBS.load(), before);
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 2u);
  auto first = json::parse(notices[0]), second = json::parse(notices[1]);
  EXPECT_EQ(first["body"], "Still working on that piece. I'll tell you when it's done.");
  EXPECT_EQ(first["title"], "Quillet");
  EXPECT_EQ(second["body"], "I couldn't finish that piece. Please ask me again.");
  // A job whose outcome was told says nothing at its end.
  {
    auto job = agent::InFlight::promised(emit, "the other piece");
    job.done()->store(true);
  }
  EXPECT_EQ(notices.size(), 2u);
}

}  // namespace

namespace {

// What the microphone tap feeds the recogniser while Nimbo speaks, just
// stopped, or is quiet: the user's samples or zeros.
TEST(EarsFeed, SilenceWhileNimboIsHeardUnlessEchoCancelledAndAlwaysInHoldToTalk) {
  constexpr uint64_t kQuietAt = 1'000'000;
  struct Case {
    bool key_held, speaking, echo_cancelled, push_to_talk;
    uint64_t now;
    bool silence;
  } cases[] = {
      {false, true, false, false, kQuietAt, true},          // speaking, no canceller
      {false, false, false, false, kQuietAt + 699, true},   // the voice's tail
      {false, false, false, false, kQuietAt + 700, false},  // quiet long enough
      {false, false, false, false, kQuietAt - 50, true},    // a quiet time ahead of now counts as 0
      {false, true, true, false, kQuietAt, false},          // echo-cancelled: heard over the voice
      {false, true, true, true, kQuietAt, true},            // ... but not in hold-to-talk
      {false, false, false, true, kQuietAt + 5000, true},   // hold-to-talk, key up
      {true, true, false, true, kQuietAt, false},           // the key is down: always heard
  };
  for (const Case& c : cases) {
    agent::KEY_HELD.store(c.key_held);
    agent::AGENT_SPEAKING.store(c.speaking);
    agent::ECHO_CANCELLED.store(c.echo_cancelled);
    agent::PUSH_TO_TALK.store(c.push_to_talk);
    agent::AGENT_QUIET_SINCE_MS.store(kQuietAt);
    EXPECT_EQ(agent::ears_hear_silence(c.now), c.silence)
        << c.key_held << c.speaking << c.echo_cancelled << c.push_to_talk << " at +" << int64_t(c.now - kQuietAt);
  }
  agent::KEY_HELD.store(false);
  agent::AGENT_SPEAKING.store(false);
  agent::ECHO_CANCELLED.store(false);
  agent::PUSH_TO_TALK.store(false);
  agent::AGENT_QUIET_SINCE_MS.store(0);
}

}  // namespace
