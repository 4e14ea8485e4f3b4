// The voice listener: wake phrase rules and turn timing as tables, then
// runs on a private sound server: a scripted recogniser for the wake ear,
// the on-device recogniser hearing spoken words for voice input, and the
// ways a run fails back to idle with "voice-error".
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/headless_shell.h"
#include "core/clock.h"
#include "core/log.h"
#include "capture/typing.h"
#include "meetings/voice_listener.h"
#include "meetings/wake_phrase.h"
#include "meetings/voice_out.h"
#include "support/private_pulse.h"
#include "support/speech_fixture.h"

namespace {

using namespace std::chrono_literals;
using speech::ListenMode;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(WakePhrase, AddressedRest) {
  struct Case {
    const char* text;
    std::optional<std::string> rest;
  } cases[] = {
      {"Hey Nimbo, what is on my calendar?", "what is on my calendar?"},
      {"um hey nimbo what time is it", "what time is it"},
      {"I told nimbo about it", std::nullopt},
      {"Nimbo.", std::nullopt},
      {"hey nimbo", ""},
      {"nimbo open my notes", "open my notes"},
      {"vellory open the notes", std::nullopt},
      {"hey vellory open the notes", "open the notes"},
      {"hey nimbu stop", "stop"},
      {"nimo stop", "stop"},
      {"okay limbo read it", "read it"},
      {"hey nimboo   stop  now ", "stop now"},
      {"hey bimbo stop", std::nullopt},
      {"hey mibno stop", std::nullopt},
      {"so nimbo stop", "stop"},
      {"okay so um hey nimbo stop", "stop"},
      {"okay so um well hey nimbo stop", std::nullopt},
      {"", std::nullopt},
      {"  ,, ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(speech::addressed_rest(c.text), c.rest) << c.text;
}

TEST(WakePhrase, WakeNameAndShape) {
  struct Case {
    const char* word;
    bool name;
  } names[] = {{"nimbo", true},  {"nimbos", true}, {"nimbu", true},  {"nimo", true},    {"nimboo", true},
               {"limbo", true},  {"vellory", true}, {"nmibo", false}, {"nimbooo", true}, {"mimbo", false},
               {"", false},      {"nim", false},    {"ninbu", false}, {"lumbo", false}};
  for (const auto& c : names) EXPECT_EQ(speech::is_wake_name(c.word), c.name) << c.word;
  for (const char* w : {"Hey", "okay", "ahh", "Nimbo", "limbo"}) EXPECT_TRUE(speech::wake_shaped(w)) << w;
  for (const char* w : {"timbo", "", "go"}) EXPECT_FALSE(speech::wake_shaped(w)) << w;
  EXPECT_TRUE(speech::after_filler({"so", "nimbo"}, 1));
  EXPECT_FALSE(speech::after_filler({"told", "nimbo"}, 1));
  EXPECT_FALSE(speech::after_filler({"nimbo"}, 3));
}

TEST(VoiceTurn, SettleDelay) {
  struct Case {
    const char* text;
    std::chrono::milliseconds delay;
  } cases[] = {
      {"hello", 1300ms},           {"  what  ", 1300ms},        {"call my mum and", 1800ms},
      {"send it to the", 1800ms},  {"I was thinking um,", 1800ms}, {"What time is it?", 850ms},
      {"stop it!", 850ms},         {"that is all.", 850ms},      {"go forward ten meters", 1300ms},
      {"Done.", 1300ms},           {"", 1300ms},                 {"remind me about", 1800ms},
  };
  for (const auto& c : cases) EXPECT_EQ(speech::settle_delay(c.text), c.delay) << c.text;
}

TEST(Typing, LineBreakFollowsTheAppInFront) {
  using keys::LineBreak;
  EXPECT_EQ(speech::line_break_for("Messages"), LineBreak::AltReturn);
  EXPECT_EQ(speech::line_break_for(" messages\u2026"), LineBreak::AltReturn);
  EXPECT_EQ(speech::line_break_for("MESSAGES"), LineBreak::AltReturn);
  EXPECT_EQ(speech::line_break_for("Messages Beta"), LineBreak::ShiftReturn);
  EXPECT_EQ(speech::line_break_for("Slack"), LineBreak::ShiftReturn);
  EXPECT_EQ(speech::line_break_for(std::nullopt), LineBreak::ShiftReturn);
}

// A recogniser the test speaks through.
struct Script {
  std::mutex mutex;
  speech::HeardHandler handler;
  int made = 0;
  int ended = 0;
  std::vector<std::string> terms;

  speech::RecogniserFactory factory() {
    return [this](const std::vector<std::string>& t, speech::HeardHandler h) -> std::unique_ptr<speech::TurnRecogniser> {
      std::lock_guard lock(mutex);
      handler = std::move(h);
      terms = t;
      ++made;
      return std::make_unique<Scripted>(this);
    };
  }
  void say(std::string text, bool is_final) {
    speech::HeardHandler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (h) h(speech::Heard{std::move(text), is_final, std::nullopt});
  }
  void fail(std::string message) {
    speech::HeardHandler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (h) h(speech::Heard{"", false, std::move(message)});
  }
  int made_count() {
    std::lock_guard lock(mutex);
    return made;
  }

  struct Scripted : speech::TurnRecogniser {
    explicit Scripted(Script* s) : script(s) {}
    void append(const float*, size_t, int) override {}
    void end_audio() override {
      std::lock_guard lock(script->mutex);
      ++script->ended;
    }
    void cancel() override {}
    Script* script;
  };
};

struct Events {
  explicit Events(shell::HeadlessApp& app) {
    for (const char* name : {"voice-transcript", "voice-level", "voice-error"})
      app.listen(name, [this, name](const nlohmann::json& payload) {
        std::lock_guard lock(mutex);
        seen.emplace_back(name, payload);
      });
  }
  std::vector<nlohmann::json> of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : seen)
      if (n == name) out.push_back(p);
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
};

class Listener : public ::testing::Test {
 protected:
  Listener() { pulse.set_default_source("micbus.monitor"); }

  speech::ListenerParts scripted_parts() {
    speech::ListenerParts parts;
    parts.recogniser = script.factory();
    parts.wake_heard = [this](shell::App&) { ++heard; };
    parts.wake_turn = [this](shell::App&, const std::string& words) {
      std::lock_guard lock(turns_mutex);
      turns.push_back(words);
    };
    return parts;
  }
  std::vector<std::string> wake_turns() {
    std::lock_guard lock(turns_mutex);
    return turns;
  }
  bool idle(speech::VoiceListener& l, std::chrono::milliseconds limit = 5s) {
    return wait_for([&] { return !l.mode().has_value(); }, limit);
  }

  testsupport::PrivatePulse pulse;
  shell::HeadlessApp app;
  Events events{app};
  Script script;
  std::atomic<int> heard{0};
  std::mutex turns_mutex;
  std::vector<std::string> turns;
};

TEST_F(Listener, WakeHearsTheAddressAndHandsOnTheRest) {
  ASSERT_TRUE(pulse.ready());
  vlog::Capture out;
  speech::VoiceListener listener(scripted_parts());
  listener.start_in(app, {"hey nimbo", "hey vellory", "okay nimbo"}, ListenMode::Wake);
  EXPECT_EQ(listener.mode(), ListenMode::Wake);
  ASSERT_TRUE(wait_for([&] { return out.text().find("audio engine running=true") != std::string::npos; }, 10s))
      << out.text();
  // A second start while running is dropped: the run keeps its mode.
  listener.start_in(app, {}, ListenMode::Chat);
  EXPECT_EQ(listener.mode(), ListenMode::Wake);
  EXPECT_EQ(script.made_count(), 1);

  script.say("hey", false);
  script.say("hey nimbo", false);
  script.say("hey nimbo what", false);
  EXPECT_EQ(heard.load(), 1);  // once per run
  script.say("Hey Nimbo, what time is it?", true);
  ASSERT_TRUE(idle(listener));
  EXPECT_EQ(wake_turns(), std::vector<std::string>{"what time is it?"});
  EXPECT_NE(out.text().find("[speech] listen_loop starting, 3 contextual terms"), std::string::npos);
  EXPECT_NE(out.text().find("[wake] addressed (interim) -- holding the mic"), std::string::npos);
  EXPECT_NE(out.text().find("[wake] addressed, full turn captured (rest=16 chars)"), std::string::npos);
  // The words stay out of the log; the wake ear sends no level or text.
  EXPECT_EQ(out.text().find("time is it"), std::string::npos) << out.text();
  EXPECT_TRUE(events.of("voice-level").empty());
  EXPECT_TRUE(events.of("voice-transcript").empty());
  EXPECT_TRUE(events.of("voice-error").empty());
}

TEST_F(Listener, WakeHonoursAnInterimAddressTheFinalRevisedAway) {
  ASSERT_TRUE(pulse.ready());
  vlog::Capture out;
  speech::VoiceListener listener(scripted_parts());
  listener.start_in(app, {}, ListenMode::Wake);
  ASSERT_TRUE(wait_for([&] { return script.made_count() == 1; }, 10s));
  script.say("hey nimbo", false);
  script.say("hey limbs read the news", true);
  ASSERT_TRUE(idle(listener));
  EXPECT_EQ(wake_turns(), std::vector<std::string>{"hey limbs read the news"});
  EXPECT_NE(out.text().find("[wake] final revised away from the phrase"), std::string::npos);

  // Not addressed: logged as a near miss (length only) and the run goes on
  // until its fallback timer ends it.
  listener.start_in(app, {}, ListenMode::Wake);
  ASSERT_TRUE(wait_for([&] { return script.made_count() == 2; }, 10s));
  script.say("hi there", false);
  script.say("hi there", true);
  EXPECT_EQ(listener.mode(), ListenMode::Wake);
  EXPECT_NE(out.text().find("[wake] near-miss (wake-shaped): <8 chars withheld"), std::string::npos) << out.text();
  ASSERT_TRUE(wait_for([&] { return out.text().find("turn finalized (transcript settled)") != std::string::npos; }, 5s));
  ASSERT_TRUE(idle(listener, 5s));
  EXPECT_NE(out.text().find("no final result after endAudio()"), std::string::npos) << out.text();
  EXPECT_EQ(wake_turns().size(), 1u);
}

TEST_F(Listener, AStoppedRunsLateResultsAreIgnored) {
  ASSERT_TRUE(pulse.ready());
  speech::VoiceListener listener(scripted_parts());
  listener.start_in(app, {}, ListenMode::Chat);
  ASSERT_TRUE(wait_for([&] { return script.made_count() == 1; }, 10s));
  speech::HeardHandler old;
  {
    std::lock_guard lock(script.mutex);
    old = script.handler;
  }
  listener.stop();
  listener.start_in(app, {}, ListenMode::Chat);  // waits for the old run's teardown
  ASSERT_TRUE(wait_for([&] { return script.made_count() == 2; }, 10s));
  old(speech::Heard{"stale words", true, std::nullopt});
  script.say("fresh words", false);
  script.fail("No speech detected");          // logged only
  script.fail("kAFAssistantErrorDomain 1110");  // logged only
  script.fail("the recogniser broke");
  script.say("fresh words now", true);
  ASSERT_TRUE(idle(listener));
  auto texts = events.of("voice-transcript");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], (nlohmann::json{{"text", "fresh words"}, {"is_final", false}}));
  EXPECT_EQ(texts[1], (nlohmann::json{{"text", "fresh words now"}, {"is_final", true}}));
  const std::vector<nlohmann::json> errors{{{"message", "the recogniser broke"}}};
  EXPECT_EQ(events.of("voice-error"), errors);
}

TEST_F(Listener, AnEmptyFinalDeliversTheLastWords) {
  ASSERT_TRUE(pulse.ready());
  speech::VoiceListener listener(scripted_parts());
  listener.start_in(app, {}, ListenMode::Chat);
  ASSERT_TRUE(wait_for([&] { return script.made_count() == 1; }, 10s));
  script.say("call mum", false);
  script.say("  ", true);
  ASSERT_TRUE(idle(listener));
  auto texts = events.of("voice-transcript");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], (nlohmann::json{{"text", "call mum"}, {"is_final", true}}));
}

TEST_F(Listener, ARunThatCannotStartGoesBackToIdleWithAVoiceError) {
  ASSERT_TRUE(pulse.ready());
  // No thread for the run.
  auto parts = scripted_parts();
  parts.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // What the caller of a run hears: a start that failed is never said to
  // record, and its end carries the sentence.
  std::atomic<int> started{0};
  std::mutex ended_mutex;
  std::vector<std::string> ended;
  speech::RunWatch watch{[&] { ++started; }, [&](const std::string& failure) {
                           std::lock_guard lock(ended_mutex);
                           ended.push_back(failure);
                         }};
  {
    speech::VoiceListener listener(parts);
    EXPECT_FALSE(listener.start_in(app, {}, ListenMode::Dictation, watch));
    EXPECT_FALSE(listener.mode().has_value());
  }
  // No sound server.
  {
    setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
    speech::VoiceListener listener(scripted_parts());
    EXPECT_TRUE(listener.start_in(app, {}, ListenMode::Chat, watch));
    EXPECT_TRUE(idle(listener));
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  }
  // No recogniser for the language.
  {
    const char* lang = std::getenv("LC_ALL");
    const std::string saved = lang ? lang : "";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    speech::VoiceListener listener(scripted_parts());
    listener.start_in(app, {}, ListenMode::Wake);
    EXPECT_TRUE(idle(listener));
    if (lang) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
  }
  auto errors = events.of("voice-error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0]["message"], "Couldn't start listening right now.");
  EXPECT_EQ(errors[1]["message"],
            "The microphone could not start: the sound service (PipeWire or PulseAudio) did not answer; check that it "
            "is running and try again.");
  EXPECT_EQ(errors[2]["message"], "Speech recognition isn't available right now.");
  EXPECT_EQ(script.made_count(), 1);  // the run without a sound server made one
  EXPECT_EQ(started.load(), 0);
  {
    std::lock_guard lock(ended_mutex);
    EXPECT_EQ(ended, (std::vector<std::string>{errors[1]["message"].get<std::string>()}));
  }
  // A listener that failed can start again.
  speech::VoiceListener listener(scripted_parts());
  listener.start_in(app, {}, ListenMode::Chat);
  EXPECT_TRUE(wait_for([&] { return script.made_count() == 2; }, 10s));
}

TEST_F(Listener, PushToTalkEndsATurnWithWordsAndDictationTypesOnce) {
  ASSERT_TRUE(pulse.ready());
  vlog::Capture out;
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");  // each typing attempt logs that it had no keyboard
  speech::VoiceListener listener(scripted_parts());
  // The caller hears that the run records, and that it ended without a
  // failure once the turn was typed.
  std::atomic<int> started{0};
  std::atomic<int> ended_clean{0};
  ASSERT_TRUE(listener.start_in(app, {}, ListenMode::Dictation,
                                {[&] { ++started; }, [&](const std::string& failure) {
                                   if (failure.empty()) ++ended_clean;
                                 }}));
  ASSERT_TRUE(wait_for([&] { return out.text().find("audio engine running=true") != std::string::npos; }, 10s));
  EXPECT_EQ(started.load(), 1);
  listener.release();  // nothing heard yet: forgotten
  std::this_thread::sleep_for(400ms);
  script.say("one two", false);
  listener.release();
  ASSERT_TRUE(wait_for([&] { return out.text().find("turn finalized (push-to-talk release)") != std::string::npos; }, 5s))
      << out.text();
  script.say("one two three", true);  // the final after the turn end types nothing more
  ASSERT_TRUE(idle(listener));
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  const std::string log = out.text();
  size_t attempts = 0;
  for (size_t p = log.find("couldn't create an event source"); p != std::string::npos;
       p = log.find("couldn't create an event source", p + 1))
    ++attempts;
  EXPECT_EQ(attempts, 1u) << log;
  EXPECT_EQ(script.ended, 1);
  EXPECT_TRUE(wait_for([&] { return ended_clean.load() == 1; }, 5s));
  EXPECT_TRUE(events.of("voice-transcript").empty());
  EXPECT_TRUE(events.of("voice-level").empty());
}

TEST_F(Listener, ChatHearsSpokenWordsOnTheDevice) {
  const auto turn = testsupport::speech_turn();
  ASSERT_TRUE(pulse.ready());
  vlog::Capture out;
  speech::VoiceListener listener;
  // A loaded machine can lose audio on its way through the sound server, so
  // a turn that missed the words is listened to again, up to three times.
  bool heard = false;
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    listener.start_in(app, {}, ListenMode::Chat);
    ASSERT_TRUE(wait_for([&] { return out.text().find("audio engine running=true") != std::string::npos; }, 20s));
    std::this_thread::sleep_for(300ms);
    pulse.play("micbus", testsupport::said_twice(), 16000);
    ASSERT_TRUE(idle(listener, 30s)) << out.text();
    for (const auto& t : events.of("voice-transcript"))
      if (t["is_final"] == true && t["text"].get<std::string>().find("go forward") != std::string::npos) heard = true;
  }
  EXPECT_TRUE(heard) << out.text();
  EXPECT_NE(out.text().find("[speech] voice processing (echo cancellation) on"), std::string::npos);
  EXPECT_NE(out.text().find("[speech] turn finalized ("), std::string::npos) << out.text();
  EXPECT_FALSE(events.of("voice-level").empty());
  EXPECT_EQ(out.text().find("go forward"), std::string::npos);
}

// Last of the file: the program's speaking is remembered for 2 s.
TEST_F(Listener, ChatDropsTheProgramsOwnVoiceButHearsStop) {
  ASSERT_TRUE(pulse.ready());
  vlog::Capture out;
  speech::VoiceListener listener(scripted_parts());
  listener.start_in(app, {}, ListenMode::Chat);
  ASSERT_TRUE(wait_for([&] { return out.text().find("audio engine running=true") != std::string::npos; }, 10s));
  voice_out::SPEECH_UNTIL_MS = static_cast<uint64_t>(vclock::get().now_ms() + 60'000);
  script.say("okay", false);  // one word: may be the program's own voice
  EXPECT_TRUE(events.of("voice-transcript").empty());
  // A loud microphone for 600 ms while the program speaks stops it.
  std::string loud;
  for (int i = 0; i < 16000 * 2; ++i) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * i / 16000));
    loud.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
    loud.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
  }
  pulse.play("micbus", loud, 16000);
  voice_out::SPEECH_UNTIL_MS = static_cast<uint64_t>(vclock::get().now_ms() + 60'000);
  script.say("stop", false);
  voice_out::SPEECH_UNTIL_MS = 0;
  listener.stop();
  ASSERT_TRUE(idle(listener));
  auto texts = events.of("voice-transcript");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], (nlohmann::json{{"text", "stop"}, {"is_final", false}}));
  EXPECT_NE(out.text().find("[speech] barge-in -- the user spoke over Nimbo"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("[speech] energy barge-in (rms=0."), std::string::npos) << out.text();
}

}  // namespace
