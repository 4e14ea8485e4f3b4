// The dictation session on a clock the test moves, with a scripted
// microphone, recognisers and typist: the key rules, the slot, quiet and
// the one switch of recogniser, and dictation.log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/log.h"
#include "meetings/voice_listener.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "support/private_pulse.h"
#include "tests/support/recording_app.h"
#include "tests/support/temp_home.h"
#include "voice/dictate.h"

namespace {

using namespace std::chrono_literals;
using dictate::TypistMsg;

// One clock for the whole program: the key guard remembers its last press
// across tests, so time only ever moves forward.
vclock::ManualClock& test_clock() {
  static vclock::ManualClock clock;
  return clock;
}

// What the scripted pieces of one test saw.
struct Script {
  std::mutex m;
  int live_opened = 0, listen_opened = 0, closed = 0;
  std::atomic<int> mics_started{0}, mics_stopped{0};
  std::atomic<bool> live_fails{false}, listen_fails{false}, listen_opens{true};
  std::vector<std::string> typed;
  std::shared_ptr<meeting_transcribe::Transcript> transcript;
  std::atomic<bool> time_flows{false};
};

class ScriptedRecogniser final : public dictate::Recogniser {
 public:
  ScriptedRecogniser(Script& s, const std::atomic<bool>& fails) : s_(s), fails_(fails) {}
  void send(const std::vector<float>&) override {}
  bool failed() const override { return fails_.load(); }
  std::optional<std::string> error() const override {
    return fails_.load() ? std::optional<std::string>("closed by the server") : std::nullopt;
  }
  void close() override {
    std::lock_guard lock(s_.m);
    ++s_.closed;
  }

 private:
  Script& s_;
  const std::atomic<bool>& fails_;
};

class ScriptedMic final : public dictate::Microphone {
 public:
  explicit ScriptedMic(Script& s) : s_(s) { ++s_.mics_started; }
  std::vector<std::vector<float>> take_samples() override { return {std::vector<float>(480, 0.0f)}; }
  void stop() override { ++s_.mics_stopped; }
  double sample_rate() const override { return 48000; }
  std::string summary() const override { return "mic"; }

 private:
  Script& s_;
};

class DictateSession : public ::testing::Test {
 protected:
  DictateSession() : db(storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key())), app(db) {
    test_clock().advance_ms(10'000);
    vclock::install(&test_clock());
    vclock::set_sleeper([this](int64_t ms) {
      if (script->time_flows.load()) test_clock().advance_ms(ms);
      std::this_thread::sleep_for(1ms);
    });
    dictate::HELD.store(false);
    dictate::SessionParts p;
    auto s = script;
    p.start_microphone = [s] {
      return Result<std::unique_ptr<dictate::Microphone>>(std::make_unique<ScriptedMic>(*s));
    };
    p.gather_context = [](shell::App&) {
      dictate::Context c;
      c.app_name = "Slack";
      c.kind = "a chat";
      c.names = {"Quillet", "Nimbo"};
      return c;
    };
    p.open_live = [s](std::shared_ptr<meeting_transcribe::Transcript> t, const dictate::Context&, double) {
      std::lock_guard lock(s->m);
      ++s->live_opened;
      s->transcript = t;
      return std::unique_ptr<dictate::Recogniser>(std::make_unique<ScriptedRecogniser>(*s, s->live_fails));
    };
    p.open_listen = [s](std::shared_ptr<meeting_transcribe::Transcript> t, const std::vector<std::string>&, double) {
      std::lock_guard lock(s->m);
      ++s->listen_opened;
      if (!s->listen_opens) return std::unique_ptr<dictate::Recogniser>();
      s->transcript = t;
      return std::unique_ptr<dictate::Recogniser>(std::make_unique<ScriptedRecogniser>(*s, s->listen_fails));
    };
    p.run_typist = [s](dictate::TypistStart start) {
      TypistMsg msg;
      while (start.channel->receive(std::nullopt, msg) == dictate::TypistChannel::Got::Message) {
        if (msg.kind == TypistMsg::Kind::End) break;
        std::lock_guard lock(s->m);
        s->typed.push_back(msg.text);
      }
    };
    p.cloud_possible = [] { return true; };
    dictate::set_parts(p);
    parts = p;
  }
  ~DictateSession() override {
    // Every session of the test has ended before the next one starts.
    auto& slot = dictate::SESSION();
    {
      std::lock_guard lock(slot.mutex);
      dictate::stop_session(app, slot.entry);
    }
    wait_until([] { return dictate::sessions_in_flight_for_tests() == 0; });
    dictate::set_parts(dictate::default_parts());
    vclock::set_sleeper({});
    vclock::install(nullptr);
  }

  static void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(2ms);
  }
  int ended_sessions() {
    std::lock_guard lock(app.m);
    int n = 0;
    for (const auto& e : app.events)
      if (e.rfind("dictation-state {\"active\":false", 0) == 0) ++n;
    return n;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(app.m);
    return app.events;
  }
  void key() { dictate::on_dictation_key(app); }

  testsupport::TempHome home;
  storage_test::TempDir dir;
  storage::Storage db;
  testsupport::RecordingApp app;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  dictate::SessionParts parts;
  vlog::Capture log;
};

TEST_F(DictateSession, ASecondTapWithin700msIsIgnoredAndDoesNotMoveTheWindow) {
  key();  // start
  EXPECT_TRUE(dictate::is_running());
  test_clock().advance_ms(500);
  key();  // ignored
  EXPECT_TRUE(dictate::is_running());
  test_clock().advance_ms(300);  // 800 ms after the accepted press
  key();                         // stop
  EXPECT_FALSE(dictate::is_running());
  const std::string text = log.text();
  EXPECT_NE(text.find("[dictate] key: ignored, a second tap within 700 ms"), std::string::npos);
  EXPECT_NE(text.find("[dictate] key: start"), std::string::npos);
  EXPECT_NE(text.find("[dictate] key: stop"), std::string::npos);
  EXPECT_NE(text.find("[dictate] stop requested"), std::string::npos);
}

TEST_F(DictateSession, AHoldDoesNotStartASecondSessionNorItsLetGoStopATappedOne) {
  key();
  EXPECT_FALSE(dictate::on_fn_held(app));
  dictate::on_fn_released(app);
  EXPECT_TRUE(dictate::is_running());
  EXPECT_NE(log.text().find("[dictate] fn held, but a dictation is already running"), std::string::npos);
  test_clock().advance_ms(1000);
  key();
  EXPECT_FALSE(dictate::is_running());

  wait_until([&] { return ended_sessions() >= 1; });
  EXPECT_TRUE(dictate::on_fn_held(app));
  EXPECT_TRUE(dictate::HELD.load());
  dictate::on_fn_released(app);
  EXPECT_FALSE(dictate::is_running());
  EXPECT_NE(log.text().find("[dictate] fn let go: stop"), std::string::npos);
}

TEST_F(DictateSession, TheOldSessionLeavesTheNewEntryAlone) {
  key();
  wait_until([&] { return script->live_opened == 1; });
  test_clock().advance_ms(1000);
  key();  // stop: the slot is free at once
  test_clock().advance_ms(1000);
  key();  // a new session while the old one finishes
  wait_until([&] { return ended_sessions() >= 1; });
  EXPECT_TRUE(dictate::is_running());
  wait_until([&] { return script->live_opened == 2; });
  EXPECT_TRUE(dictate::is_running());
}

TEST_F(DictateSession, SettledLinesOfTheUserReachTheTypistInOrderAndTheStateIsExact) {
  key();
  wait_until([&] {
    std::lock_guard lock(script->m);
    return script->transcript != nullptr;
  });
  auto t = [&] {
    std::lock_guard lock(script->m);
    return script->transcript;
  }();
  t->set_partial(meeting_transcribe::Speaker::Me, "hello th");
  wait_until([&] {
    for (const auto& e : events())
      if (e.find("\"partial\":\"hello th\"") != std::string::npos) return true;
    return false;
  });
  t->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "Hello there.", std::nullopt);
  t->append_final_in(meeting_transcribe::Speaker::Others, std::nullopt, "Not mine.", std::nullopt);
  t->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "Second one.", std::nullopt);
  test_clock().advance_ms(1000);
  key();
  // The closing state goes out before the session logs its last line.
  wait_until([&] { return ended_sessions() >= 1 && dictate::sessions_in_flight_for_tests() == 0; });
  {
    std::lock_guard lock(script->m);
    EXPECT_EQ(script->typed, (std::vector<std::string>{"Hello there.", "Second one."}));
    EXPECT_EQ(script->closed, 1);
  }
  const auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), R"(dictation-state {"active":true,"partial":"","words":0,"finishing":false,"via":"cloud","held":false})");
  EXPECT_EQ(all.back(), R"(dictation-state {"active":false,"partial":"","words":0,"finishing":false,"via":"cloud","held":false})");
  const std::string text = log.text();
  EXPECT_NE(text.find("[dictate] typing into Slack (a chat)"), std::string::npos);
  EXPECT_NE(text.find("[dictate] listening (48000 Hz) via gpt-live-transcribe, 2 key terms"), std::string::npos);
  EXPECT_NE(text.find("[dictate] done: 0 words typed (mic)"), std::string::npos);
}

TEST_F(DictateSession, NinetySecondsOfQuietEndTheSession) {
  script->time_flows = true;
  key();
  wait_until([&] { return ended_sessions() >= 1; });
  EXPECT_FALSE(dictate::is_running());
  EXPECT_NE(log.text().find("[dictate] nothing heard for 90s, stopping"), std::string::npos);
}

TEST_F(DictateSession, AFailedLiveRecogniserIsReplacedOnceThenTheSessionStops) {
  struct Case {
    const char* name;
    bool line_first;    // a settled line was looked at before the failure
    bool listen_fails;  // the replacement fails too
    int listen_opened;
    bool switched;
    bool stopped;
  };
  for (const auto& c : {Case{"switch", false, false, 1, true, false}, Case{"switch, then fail", false, true, 1, true, true},
                        Case{"after a line", true, false, 0, false, true}}) {
    SCOPED_TRACE(c.name);
    auto s = script;
    {
      std::lock_guard lock(s->m);
      s->live_opened = s->listen_opened = 0;
      s->typed.clear();
      s->transcript = nullptr;
    }
    s->live_fails = !c.line_first;
    s->listen_fails = c.listen_fails;
    vlog::Capture lines;
    test_clock().advance_ms(1000);
    const int ended = ended_sessions();
    key();
    if (c.line_first) {
      wait_until([&] {
        std::lock_guard lock(s->m);
        return s->transcript != nullptr;
      });
      {
        std::lock_guard lock(s->m);
        s->transcript->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "Hi.", std::nullopt);
      }
      wait_until([&] {
        std::lock_guard lock(s->m);
        return !s->typed.empty();
      });
      s->live_fails = true;
    }
    if (!c.stopped) {
      wait_until([&] { return lines.text().find("continuing on deepgram") != std::string::npos; });
      test_clock().advance_ms(1000);
      key();
    }
    wait_until([&] { return ended_sessions() > ended; });
    {
      std::lock_guard lock(s->m);
      EXPECT_EQ(s->listen_opened, c.listen_opened);
    }
    const std::string text = lines.text();
    EXPECT_EQ(text.find("[dictate] live recogniser failed (closed by the server); continuing on deepgram") !=
                  std::string::npos,
              c.switched);
    EXPECT_EQ(text.find("[dictate] stream failed: closed by the server") != std::string::npos, c.stopped);
    bool notice = false;
    for (const auto& e : events())
      if (e.rfind("notch-notify", 0) == 0 && e.find("The recogniser dropped: closed by the server") != std::string::npos)
        notice = true;
    EXPECT_EQ(notice, c.stopped);
    std::lock_guard lock(app.m);
    app.events.clear();
  }
}

TEST_F(DictateSession, TheHostedStreamSettingGoesStraightToIt) {
  setenv("NIMBO_DICTATE", "deepgram", 1);
  key();
  wait_until([&] { return script->listen_opened == 1; });
  test_clock().advance_ms(1000);
  key();
  wait_until([&] { return ended_sessions() >= 1; });
  unsetenv("NIMBO_DICTATE");
  EXPECT_EQ(script->live_opened, 0);
  EXPECT_EQ(script->listen_opened, 1);
  EXPECT_NE(log.text().find("via deepgram"), std::string::npos);
}

TEST_F(DictateSession, NoRecogniserEndsTheSessionAtOnce) {
  script->listen_opens = false;
  // The hosted stream is the only one tried, and it does not open.
  setenv("NIMBO_DICTATE", "deepgram", 1);
  key();
  wait_until([&] { return ended_sessions() >= 1; });
  unsetenv("NIMBO_DICTATE");
  EXPECT_FALSE(dictate::is_running());
  EXPECT_EQ(events().back(),
            R"(dictation-state {"active":false,"partial":"","words":0,"finishing":false,"via":"cloud","held":false})");
}

// A recogniser on the device that hears nothing: the microphone decides.
class DeafTurn final : public speech::TurnRecogniser {
 public:
  void append(const float*, size_t, int) override {}
  void end_audio() override {}
  void cancel() override {}
};

TEST_F(DictateSession, OnTheDeviceItRunsOnlyOnceTheMicrophoneRecordsAndAFailedStartSaysWhy) {
  if (!speech::on_device_available()) GTEST_SKIP() << "no on-device recogniser for this locale";
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  auto on_device = parts;
  on_device.cloud_possible = [] { return false; };
  dictate::set_parts(on_device);
  speech::ListenerParts ears;
  ears.recogniser = [](const std::vector<std::string>&, speech::HeardHandler) {
    return std::unique_ptr<speech::TurnRecogniser>(std::make_unique<DeafTurn>());
  };
  auto listener = std::make_shared<speech::VoiceListener>(ears);
  app.registry().manage(listener);
  auto seen = [&](const std::string& what) {
    for (const auto& e : events())
      if (e.find(what) != std::string::npos) return true;
    return false;
  };
  const std::string running = R"(dictation-state {"active":true,"partial":"","words":0,"finishing":false,"via":"device")";

  // No sound server: never said to run, and the notice says why.
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  key();
  wait_until([&] { return ended_sessions() >= 1; });
  EXPECT_FALSE(dictate::is_running());
  EXPECT_FALSE(seen(running));
  EXPECT_TRUE(seen(R"("title":"Dictation","body":"The microphone could not start: the sound service (PipeWire or )"
                   R"(PulseAudio) did not answer; check that it is running and try again.")"))
      << testing::PrintToString(events());
  EXPECT_NE(log.text().find("[dictate] on-device dictation failed: The microphone could not start:"), std::string::npos);

  // A microphone that records: running once it does, until stopped.
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  test_clock().advance_ms(1000);
  key();
  wait_until([&] { return seen(running); });
  EXPECT_TRUE(seen(running)) << testing::PrintToString(events());
  EXPECT_TRUE(dictate::is_running());
  EXPECT_NE(log.text().find("[dictate] on-device dictation started (no cloud)"), std::string::npos);
  test_clock().advance_ms(1000);
  key();
  EXPECT_FALSE(dictate::is_running());
  EXPECT_EQ(ended_sessions(), 2);
  wait_until([&] { return !listener->mode().has_value(); });
  unsetenv("PULSE_SERVER");
}

TEST_F(DictateSession, TheLogFileIsPrivate) {
  dictate::log("[dictate] heard: " + vlog::content("secret words"));
  const auto file = app_paths::product_log_dir() / "dictation.log";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = testsupport::slurp(file);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find(" [dictate] heard: <12 bytes withheld>\n"), std::string::npos);
}

TEST(DictateListenQuery, KeepsItsOrderRoundsTheRateAndEncodesTerms) {
  EXPECT_EQ(dictate::listen_query(44100.4, {"Dari Zodez", "C++"}),
            "model=nova-3&language=en&encoding=linear16&sample_rate=44100&channels=1&smart_format=true&"
            "punctuate=true&numerals=true&filler_words=false&interim_results=true&endpointing=300&"
            "utterance_end_ms=1000&diarize=false&keyterm=Dari%20Zodez&keyterm=C%2B%2B&purpose=dictation");
  std::vector<std::string> many(70, "x");
  const std::string q = dictate::listen_query(47999.5, many);
  EXPECT_NE(q.find("sample_rate=48000&"), std::string::npos);
  size_t n = 0;
  for (size_t at = q.find("&keyterm="); at != std::string::npos; at = q.find("&keyterm=", at + 1)) ++n;
  EXPECT_EQ(n, 60u);
}

}  // namespace

namespace {

// The answer never waits for the slot: held by a thread that lets go only
// after the answer came, it reads busy (a wait would hang here).
TEST(DictateBusy, AHeldSlotIsBusyWithoutWaitingAndAFreeOneTellsWhetherASessionRuns) {
  auto& slot = dictate::SESSION();
  std::promise<void> locked, answered;
  std::thread holder([&] {
    std::lock_guard lock(slot.mutex);
    locked.set_value();
    answered.get_future().wait();
  });
  locked.get_future().wait();
  const bool busy = dictate::is_busy();
  answered.set_value();
  holder.join();
  EXPECT_TRUE(busy);
  EXPECT_FALSE(dictate::is_busy());
  {
    std::lock_guard lock(slot.mutex);
    slot.entry = dictate::Entry{};
  }
  EXPECT_TRUE(dictate::is_busy());
  std::lock_guard lock(slot.mutex);
  slot.entry.reset();
}

}  // namespace
