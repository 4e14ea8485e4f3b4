// Starting and stopping a voice conversation: signed out, racing starts,
// the sentences a failed session shows, the title at the end, and a whole
// conversation against the loopback agent service and a private sound
// server (Settings, then the microphone bus's audio, then the voice heard on
// the speakers, stop, the stored turns and a private voice.log).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "app/headless_shell.h"
#include "core/app_paths.h"
#include "core/log.h"
#include "models/backend.h"
#include "storage/people_fixture.h"
#include "storage/sessions/sessions.h"
#include "support/private_pulse.h"
#include "support/ws_server.h"
#include "voice/addressee.h"
#include "voice/conversation_slot.h"
#include "voice/live_loop.h"
#include "voice/session.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class VoiceSession : public people_test::PeopleStoreTest {
 protected:
  void SetUp() override {
    people_test::PeopleStoreTest::SetUp();
    backend::reset_for_tests();
    unsetenv("OPENAI_API_KEY");
    app.registry().manage(std::shared_ptr<storage::Storage>(&s, [](storage::Storage*) {}));
    app.set_event_sink([this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    });
  }
  void TearDown() override {
    agent::stop_conversation();
    agent::set_title_source({});
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
    people_test::PeopleStoreTest::TearDown();
  }
  int voice_rows() { return std::stoi(one("SELECT count(*) FROM sessions WHERE kind = 'voice'")); }
  bool emitted(const std::string& name) {
    std::lock_guard lock(mutex);
    for (const auto& [e, p] : events)
      if (e == name) return true;
    return false;
  }
  template <class Cond>
  bool wait(Cond cond, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return cond();
  }

  shell::HeadlessApp app;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(VoiceSession, SignedOutIsRefusedWithoutARow) {
  auto r = agent::start_session(app, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The voice needs sign-in.");
  EXPECT_EQ(voice_rows(), 0);
  EXPECT_FALSE(agent::conversation_active());
}

// A verdict left from the last conversation must not withdraw a line of
// the next one, even when this start is refused.
TEST_F(VoiceSession, EveryStartForgetsTheLastConversationsVerdict) {
  agent::NOT_SAID_SLOT.set("the match is on channel four");
  agent::ADDRESSEE_STATE = 2;
  EXPECT_FALSE(agent::start_session(app, std::nullopt));
  EXPECT_EQ(agent::NOT_SAID_SLOT.take(), std::nullopt);
  EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 0);
}

// A start while a conversation runs hands its words to that conversation
// and leaves its held reply, verdict and tool count as they are.
TEST_F(VoiceSession, AStartWhileAConversationRunsLeavesItAsItIs) {
  backend::set_session_token("T");
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto outgoing = std::make_shared<agent::TextQueue>();
  agent::register_conversation({running, outgoing});
  agent::NOT_SAID_SLOT.set("the match is on channel four");
  agent::ADDRESSEE_STATE = 2;
  agent::TOOL_CALLS_RUNNING = 1;
  agent::USER_HEARD_AT_MS = 1234;
  EXPECT_TRUE(agent::start_session(app, "and the weather"));
  EXPECT_EQ(agent::NOT_SAID_SLOT.take(), "the match is on channel four");
  EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 2);
  EXPECT_EQ(agent::TOOL_CALLS_RUNNING.load(), 1);
  EXPECT_EQ(agent::USER_HEARD_AT_MS.load(), 1234u);
  EXPECT_EQ(voice_rows(), 0);
  auto sent = outgoing->try_receive();
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("and the weather"), std::string::npos) << *sent;
  agent::unregister_conversation(outgoing);
  agent::TOOL_CALLS_RUNNING = 0;
}

TEST_F(VoiceSession, ASecondStartWhileOneIsStartingStartsNothing) {
  backend::set_session_token("T");
  vlog::Capture log;
  agent::STARTING = true;
  auto r = agent::start_session(app, std::nullopt);
  agent::STARTING = false;
  EXPECT_TRUE(r);
  EXPECT_NE(log.text().find("[agent] a conversation is already starting -- not starting a second"), std::string::npos);
  EXPECT_EQ(voice_rows(), 0);
}

TEST(VoiceSessionErrors, NetworkFailuresReadAsOfflineOthersAsTryAgain) {
  struct Case {
    std::string error;
    bool offline;
  };
  for (const Case& c : {Case{"connect: the server refused (403)", true}, Case{"connect: anything at all", true},
                        Case{"settings: Connection Refused", true}, Case{"settings: the socket closed", false},
                        Case{"Timed out waiting", true}, Case{"DNS lookup failed", true}}) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(agent::session_error_message(c.error),
              c.offline ? "You seem to be offline. Check your internet, then try again."
                        : "Nimbo's voice couldn't start just now. Try again in a moment.");
  }
}

TEST_F(VoiceSession, TheTitleFallsBackToTheFirstWordsWhenTheModelCannotTell) {
  struct Case {
    std::string answer;
    std::string title;
  };
  for (const Case& c : {Case{"UNCLEAR", "can you move my dentist appointment to friday"},
                        Case{"  \"Moving the dentist\" ", "Moving the dentist"},
                        Case{"", "can you move my dentist appointment to friday"},
                        Case{"{}", "can you move my dentist appointment to friday"}}) {
    SCOPED_TRACE(c.answer);
    auto id = storage::open_session(s, "Nimbo Voice", "voice", people_test::kNow);
    ASSERT_TRUE(id);
    storage::insert_session_turn(s, *id, "user", "can you move my dentist appointment to friday at noon please");
    storage::insert_session_turn(s, *id, "nimbo", "Sure, which week?");
    storage::insert_session_turn(s, *id, "user", "next week");
    storage::insert_session_turn(s, *id, "nimbo", "Done.");
    agent::set_title_source([a = c.answer](std::string_view text) -> Result<std::string> {
      EXPECT_NE(text.find("They: next week\nNimbo: Done."), std::string_view::npos);
      return a;
    });
    agent::title_conversation(s, *id);
    EXPECT_EQ(one(fmt::format("SELECT title FROM sessions WHERE id = '{}'", *id)), c.title);
  }
  // One exchange keeps the title it has.
  auto id = storage::open_session(s, "Nimbo Voice", "voice", people_test::kNow);
  storage::update_session_title(s, *id, "Voice conversation");
  storage::insert_session_turn(s, *id, "user", "hello");
  storage::insert_session_turn(s, *id, "nimbo", "hi");
  agent::title_conversation(s, *id);
  EXPECT_EQ(one(fmt::format("SELECT title FROM sessions WHERE id = '{}'", *id)), "Voice conversation");
}

TEST_F(VoiceSession, AWholeConversationStreamsTheMicrophoneAndPlaysTheVoice) {
  testsupport::PrivatePulse pulse;
  setenv("PULSE_SOURCE", "micbus.monitor", 1);
  testsupport::WsServer server("T", 200ms);
  // The agent answers the first user line with a loud second of voice and a transcript.
  std::string voice(48000, '\0');
  for (size_t i = 0; i < voice.size(); i += 2) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i / 2) / 24000));
    voice[i] = static_cast<char>(v & 0xff);
    voice[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  setenv("NIMBO_PROXY_URL", fmt::format("http://127.0.0.1:{}", server.port()).c_str(), 1);
  backend::set_session_token("T");

  ASSERT_TRUE(agent::start_session(app, std::nullopt));
  EXPECT_TRUE(agent::conversation_active());
  EXPECT_TRUE(emitted("live-conversation"));
  ASSERT_TRUE(server.wait_for([](const auto& f) { return !f.empty(); }));
  EXPECT_NE(server.frames()[0].text.find("\"Settings\""), std::string::npos);

  // What is played into the microphone bus reaches the socket as audio.
  std::string tone(24000 * 2, '\0');
  for (size_t i = 0; i < tone.size(); i += 2) tone[i + 1] = static_cast<char>(i % 64 < 32 ? 0x30 : 0xd0);
  std::thread feeder([&] { pulse.play("micbus", tone); });
  bool heard = server.wait_for(
      [](const auto& frames) {
        for (const auto& f : frames)
          if (f.binary && !f.all_zero && f.rms > 100) return true;
        return false;
      },
      10s);
  feeder.join();
  EXPECT_TRUE(heard) << "no microphone audio reached the socket";

  // The agent speaks: its voice is heard on the speakers' monitor.
  server.send_text(R"({"type":"ConversationText","role":"user","content":"what is on today"})");
  server.send_text(R"({"type":"ConversationText","role":"assistant","content":"Two meetings."})");
  std::thread speaker([&] {
    for (int i = 0; i < 3; ++i) server.send_binary(voice);
  });
  std::string recorded = pulse.record("speakers.monitor", 1500);
  speaker.join();
  EXPECT_GT(testsupport::rms_of(recorded), 500.0) << "the agent's voice was not played";

  agent::stop_conversation();
  EXPECT_FALSE(agent::conversation_active());
  ASSERT_TRUE(wait([&] { return emitted("live-ended"); }));
  EXPECT_EQ(voice_rows(), 1);
  EXPECT_NE(one("SELECT ended_at FROM sessions WHERE kind = 'voice'"), "");
  EXPECT_EQ(one("SELECT count(*) FROM session_turns"), "2");
  struct stat st {};
  ASSERT_EQ(stat((app_paths::product_log_dir() / "voice.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unsetenv("PULSE_SOURCE");
}

TEST_F(VoiceSession, AMissingMicrophoneEndsTheConversationWithDegradedPlayback) {
  testsupport::PrivatePulse pulse;
  setenv("PULSE_SOURCE", "no-such-source", 1);
  testsupport::WsServer server("T", 0ms);
  setenv("NIMBO_PROXY_URL", fmt::format("http://127.0.0.1:{}", server.port()).c_str(), 1);
  backend::set_session_token("T");
  vlog::Capture log;
  ASSERT_TRUE(agent::start_session(app, std::nullopt));
  ASSERT_TRUE(wait([&] { return emitted("live-ended"); }, 20s)) << log.text();
  EXPECT_NE(log.text().find("[agent] microphone start error: "), std::string::npos);
  EXPECT_NE(log.text().find("[agent] mic engine failed to start"), std::string::npos);
  EXPECT_FALSE(agent::conversation_active());
  unsetenv("PULSE_SOURCE");
}

}  // namespace
