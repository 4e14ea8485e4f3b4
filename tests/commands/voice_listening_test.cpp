// Voice chat from the pages: the guard's refusal, the sessions a start
// opens, stopping, the wake-word switch stopping a running listener, and
// stopping a streamed answer. The listener runs on a private sound server
// with a recogniser that hears nothing.
#include <gtest/gtest.h>

#include <thread>

#include "command_fixture.h"
#include "commands/voice.h"
#include "core/guard.h"
#include "core/log.h"
#include "meetings/voice_listener.h"
#include "models/openai.h"
#include "support/private_pulse.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace std::chrono_literals;
using command_test::json;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct Deaf : speech::TurnRecogniser {
  void append(const float*, size_t, int) override {}
  void end_audio() override {}
  void cancel() override {}
};

class VoiceListening : public command_test::CommandFixture {
 protected:
  VoiceListening() {
    pulse.set_default_source("micbus.monitor");
    speech::ListenerParts parts;
    parts.recogniser = [](const std::vector<std::string>&, speech::HeardHandler) {
      return std::make_unique<Deaf>();
    };
    listener = std::make_shared<speech::VoiceListener>(parts);
    app.registry().manage(listener);
    app.registry().manage(guard);
    commands::register_voice(reg);
  }
  ~VoiceListening() override { listener->stop(); }

  void set_guard(guard::GuardState s) { guard->set_state(guard::Effects{}, s, std::nullopt); }
  std::string sessions() {
    return storage_test::RawDb(dir / "vellory.db").one("SELECT count(*) FROM sessions");
  }

  testsupport::PrivatePulse pulse;
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  std::shared_ptr<speech::VoiceListener> listener;
};

TEST_F(VoiceListening, TheGuardMustBeActive) {
  struct Case {
    guard::GuardState state;
    const char* word;
  } cases[] = {{guard::GuardState::Paused, "paused"},
               {guard::GuardState::Blinded, "blinded"},
               {guard::GuardState::Off, "off"}};
  for (const auto& c : cases) {
    set_guard(c.state);
    vlog::Capture out;
    const std::string refusal = fmt::format("Nimbo is currently {} -- voice input is paused too.", c.word);
    EXPECT_EQ(rejected("start_voice_listening"), refusal);
    EXPECT_NE(out.text().find("[voice] start_voice_listening refused: " + refusal), std::string::npos);
    EXPECT_EQ(rejected("listen_again"), refusal);
  }
  EXPECT_EQ(sessions(), "0");
  EXPECT_FALSE(listener->mode());
}

TEST_F(VoiceListening, EachStartOpensItsOwnConversation) {
  ASSERT_TRUE(pulse.ready());
  set_guard(guard::GuardState::Active);
  const std::string first = ok("start_voice_listening");
  EXPECT_EQ(listener->mode(), speech::ListenMode::Chat);
  const std::string second = ok("start_voice_listening");
  EXPECT_NE(first, second);
  storage_test::RawDb raw(dir / "vellory.db");
  EXPECT_EQ(raw.one(fmt::format("SELECT title || '|' || kind || '|' || source_app || '|' || (ended_at IS NULL) "
                                "FROM sessions WHERE id = '{}'",
                                first)),
            "Voice conversation|voice|Nimbo Voice|1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sessions"), "2");

  EXPECT_TRUE(ok("stop_voice_listening", json{{"sessionId", first}}.dump()).is_null());
  EXPECT_TRUE(wait_for([&] { return !listener->mode(); }));
  EXPECT_EQ(raw.one(fmt::format("SELECT ended_at IS NOT NULL FROM sessions WHERE id = '{}'", first)), "1");
  // An unknown id still stops the listener and changes no row.
  ok("listen_again");
  EXPECT_EQ(listener->mode(), speech::ListenMode::Chat);
  ok("stop_voice_listening", R"({"sessionId":"nothing"})");
  EXPECT_TRUE(wait_for([&] { return !listener->mode(); }));
  EXPECT_EQ(raw.one("SELECT count(*) FROM sessions WHERE ended_at IS NULL"), "1");
}

TEST_F(VoiceListening, SwitchingTheWakeWordOffStopsListening) {
  ASSERT_TRUE(pulse.ready());
  set_guard(guard::GuardState::Active);
  ok("start_voice_listening");
  ASSERT_EQ(listener->mode(), speech::ListenMode::Chat);
  EXPECT_EQ(ok("set_wake_word_enabled", R"({"enabled":true})"), true);
  EXPECT_EQ(listener->mode(), speech::ListenMode::Chat);  // switching on leaves it alone
  EXPECT_EQ(ok("set_wake_word_enabled", R"({"enabled":false})"), false);
  EXPECT_EQ(db->get_string_setting("wake_word_enabled"), "false");
  EXPECT_TRUE(wait_for([&] { return !listener->mode(); }));
}

TEST_F(VoiceListening, StopChatListsAChatOnce) {
  const std::string chat = "chat-stop-once";
  ok("stop_chat", json{{"chatId", chat}}.dump());
  ok("stop_chat", json{{"chatId", chat}}.dump());
  EXPECT_TRUE(openai::is_stopped(chat));
  openai::clear_stop(chat);  // one entry: one removal clears it
  EXPECT_FALSE(openai::is_stopped(chat));
}

TEST_F(VoiceListening, VoiceIsAvailableWithTheEnglishModel) {
  vlog::Capture out;
  const bool available = ok("check_voice_available");
  EXPECT_TRUE(available);  // the test machine has the English model
  EXPECT_NE(out.text().find("[voice] check_voice_available -> true"), std::string::npos);
}

}  // namespace
