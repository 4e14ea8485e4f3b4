// The conversation loop against the loopback agent service: audio said
// while connecting, push-to-talk silence, which function calls run and what
// their answers carry, injections that wait for a tool, time limits and
// fillers on a clock the test moves, and the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "assistant/consent.h"
#include "core/egress.h"
#include "core/log.h"
#include "models/backend.h"
#include "support/temp_home.h"
#include "support/ws_server.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "voice/addressee.h"
#include "voice/filler_clips.h"
#include "voice/in_flight.h"
#include "voice/live_loop.h"
#include "voice/voice_calls.h"
#include "voice/conversation_memory.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Until `done` holds, for up to three seconds: what the loop's thread does
// is seen once it has done it.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Rig {
  testsupport::TempHome home;
  testsupport::WsServer server;
  std::shared_ptr<vclock::ManualClock> clock = std::make_shared<vclock::ManualClock>();
  agent::LoopRuntime rt = agent::make_loop_runtime();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<agent::TextQueue> outgoing = std::make_shared<agent::TextQueue>();
  std::mutex mutex;
  std::vector<agent::PlayerMsg> played;
  std::vector<json> ran;  // entries handed to the tool runner
  std::thread loop;
  std::optional<Result<void>> result;
  agent::ToolRunner runner;
  std::vector<std::pair<std::string, json>> events;
  std::shared_ptr<const storage::Storage> store;
  json settings = json{{"type", "Settings"}};
  std::string session_id = "s1";

  explicit Rig(std::chrono::milliseconds settings_delay = 0ms) : server("T", settings_delay) {
    agent::SETTINGS_APPLIED = false;
    agent::PUSH_TO_TALK = false;
    agent::KEY_HELD = false;
    agent::RECOGNISER_EARS = false;
    agent::AGENT_SPEAKING = false;
    agent::AGENT_QUIET_SINCE_MS = 0;
    agent::ADDRESSEE_STATE = 0;
    agent::TOOL_CALLS_RUNNING = 0;
    agent::NOT_SAID_SLOT.set(std::nullopt);
    agent::BARGE_IN = false;
    // An earlier conversation's last line may still be marked: a test that
    // waits for this one's mark must not see that one.
    agent::PROMISE_PENDING = false;
    agent::register_conversation({running, outgoing});
  }
  ~Rig() {
    stop();
    agent::unregister_conversation(outgoing);
  }

  void start(std::optional<std::string> opening = std::nullopt) {
    auto req = backend::ws_request(backend::SocketEndpoint{server.url(), std::nullopt});
    ASSERT_TRUE(req);
    agent::LoopInputs in;
    in.request = ws::Target{req->tls, req->host, req->port, req->target, req->headers};
    in.settings = settings;
    in.store = store;
    in.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
    };
    in.session_id = session_id;
    in.opening = std::move(opening);
    in.running = running;
    in.speaking = std::make_shared<std::atomic<bool>>(false);
    in.io = rt.io;
    in.wake = rt.wake;
    in.mic = rt.mic;
    in.outgoing = outgoing;
    in.player = [this](agent::PlayerMsg m) {
      std::lock_guard lock(mutex);
      played.push_back(std::move(m));
    };
    in.run_tools = [this](std::vector<json> entries, std::shared_ptr<agent::ToolFeed> feed) {
      {
        std::lock_guard lock(mutex);
        for (auto& e : entries) ran.push_back(e);
      }
      if (runner) runner(std::move(entries), std::move(feed));
    };
    in.clock = clock;
    loop = std::thread([this, in = std::move(in)]() mutable { result = agent::run_conversation(std::move(in)); });
  }
  void stop() {
    running->store(false);
    rt.wake->poke();
    if (loop.joinable()) loop.join();
  }
  std::vector<std::string> texts_of_type(const std::string& type) { return texts_in(server.frames(), type); }
  static std::vector<std::string> texts_in(const std::vector<testsupport::WsFrame>& frames, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& f : frames)
      if (!f.binary) {
        auto j = json::parse(f.text, nullptr, false);
        if (j.is_object() && j.value("type", "") == type) out.push_back(f.text);
      }
    return out;
  }
  bool wait_type(const std::string& type, size_t n = 1) {
    return server.wait_for([&](const auto& frames) { return texts_in(frames, type).size() >= n; });
  }
  void applied() {
    for (int i = 0; i < 500 && !agent::SETTINGS_APPLIED.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(agent::SETTINGS_APPLIED.load());
  }
  std::vector<json> emitted(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& [e, p] : events)
      if (e == name) out.push_back(p);
    return out;
  }
  size_t audio_played() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& m : played) n += m.kind == agent::PlayerMsg::Kind::Audio;
    return n;
  }
  bool ended() {
    for (int i = 0; i < 500 && !result; ++i) std::this_thread::sleep_for(10ms);
    return result.has_value();
  }
  // Lets at least one tick run after the clock moved (ticks come every 250 ms).
  void settle() { std::this_thread::sleep_for(400ms); }
};

std::string loud(size_t bytes) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i + 1 < bytes; i += 2) s[i + 1] = 0x20;
  return s;
}

TEST(LiveLoop, AudioSaidWhileConnectingFollowsSettingsCappedAndBeforeHeldTexts) {
  vlog::Capture log;
  Rig rig(1000ms);
  rig.start();
  // 300 chunks of 1000 bytes arrive before SettingsApplied: only the newest 256 are kept.
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return !f.empty(); }));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(rig.rt.mic->send(loud(1000)));
  ASSERT_TRUE(rig.outgoing->send(R"({"type":"InjectAgentMessage","message":"hi"})"));
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return f.size() >= 258; }));
  auto frames = rig.server.frames();
  EXPECT_FALSE(frames[0].binary);
  EXPECT_NE(frames[0].text.find("\"Settings\""), std::string::npos);
  size_t audio_bytes = 0, i = 1;
  for (; i < frames.size() && frames[i].binary; ++i) audio_bytes += frames[i].size;
  EXPECT_EQ(audio_bytes, 256000u);
  ASSERT_LT(i, frames.size());
  EXPECT_NE(frames[i].text.find("InjectAgentMessage"), std::string::npos);
  EXPECT_NE(log.text().find("[agent] sending 8000 ms said while connecting"), std::string::npos);
  EXPECT_NE(log.text().find("[agent] -> InjectAgentMessage (held until settings apply)"), std::string::npos);
}

TEST(LiveLoop, WhileTheRecogniserHearsTheUserAudioSaidWhileConnectingIsSentAsZeros) {
  Rig rig(300ms);
  agent::RECOGNISER_EARS = true;
  rig.start();
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return !f.empty(); }));
  ASSERT_TRUE(rig.rt.mic->send(loud(640)));
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return f.size() >= 2; }));
  auto frames = rig.server.frames();
  ASSERT_TRUE(frames[1].binary);
  EXPECT_EQ(frames[1].size, 640u);
  EXPECT_TRUE(frames[1].all_zero) << "the recogniser hands the words on; the agent must not hear them too";
  agent::RECOGNISER_EARS = false;
}

TEST(LiveLoop, PushToTalkWithTheKeyUpSendsZerosOfTheSameLength) {
  Rig rig;
  rig.start();
  rig.applied();
  agent::PUSH_TO_TALK = true;
  ASSERT_TRUE(rig.rt.mic->send(loud(640)));
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return f.size() >= 2; }));
  agent::KEY_HELD = true;
  ASSERT_TRUE(rig.rt.mic->send(loud(640)));
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return f.size() >= 3; }));
  auto frames = rig.server.frames();
  ASSERT_TRUE(frames[1].binary);
  EXPECT_EQ(frames[1].size, 640u);
  EXPECT_TRUE(frames[1].all_zero);
  EXPECT_FALSE(frames[2].all_zero);
  agent::PUSH_TO_TALK = false;
  agent::KEY_HELD = false;
}

TEST(LiveLoop, FunctionCallsRunUnlessClientSideIsFalseAndAnswersEchoSignaturesAndScrub) {
  Rig rig;
  rig.runner = [](std::vector<json> entries, std::shared_ptr<agent::ToolFeed> feed) {
    for (const auto& e : entries) {
      std::string id = e.value("id", "");
      feed->send({false, id, e.value("name", ""), json::object(), {}, std::nullopt});
      std::optional<json> sig;
      if (e.contains("thought_signature")) sig = e["thought_signature"];
      feed->send({true, id, e.value("name", ""), {}, "mail a@b.com about it", sig});
    }
  };
  rig.start();
  rig.applied();
  rig.server.send_text(json{{"type", "FunctionCallRequest"},
                            {"functions", json::array({
                                              {{"id", "f1"}, {"name", "open_loops"}, {"client_side", false}},
                                              {{"id", "f2"}, {"name", "open_loops"}, {"client_side", true},
                                               {"thought_signature", {{"a", 1}}}},
                                              {{"id", "f3"}, {"name", "forget"}, {"client_side", "false"}},
                                          })}}
                           .dump());
  ASSERT_TRUE(rig.wait_type("FunctionCallResponse", 2));
  {
    std::lock_guard lock(rig.mutex);
    ASSERT_EQ(rig.ran.size(), 2u);
    EXPECT_EQ(rig.ran[0]["id"], "f2");
    EXPECT_EQ(rig.ran[1]["id"], "f3");
  }
  auto answers = rig.texts_of_type("FunctionCallResponse");
  auto first = json::parse(answers[0]), second = json::parse(answers[1]);
  EXPECT_EQ(first["id"], "f2");
  EXPECT_EQ(first["thought_signature"], (json{{"a", 1}}));
  EXPECT_FALSE(second.contains("thought_signature"));
  EXPECT_EQ(first["content"].get<std::string>().find("a@b.com"), std::string::npos);
}

TEST(LiveLoop, FramesNestedTooDeepAreSkipped) {
  // Copying or writing a value this deep would overflow the stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  Rig rig;
  rig.runner = [](std::vector<json> entries, std::shared_ptr<agent::ToolFeed> feed) {
    for (const auto& e : entries) feed->send({true, e.value("id", ""), e.value("name", ""), {}, "done", std::nullopt});
  };
  rig.start();
  rig.applied();
  for (const std::string& frame :
       {R"({"type":"FunctionCallRequest","functions":[{"id":"d1","name":"open_loops","thought_signature":)" + deep +
            "}]}",
        R"({"type":"Error","code":"x","description":"deep","detail":)" + deep + "}"})
    rig.server.send_text(frame);
  rig.server.send_text(R"({"type":"FunctionCallRequest","functions":[{"id":"f1","name":"open_loops"}]})");
  ASSERT_TRUE(rig.wait_type("FunctionCallResponse"));
  EXPECT_TRUE(rig.emitted("live-error").empty());
  std::lock_guard lock(rig.mutex);
  ASSERT_EQ(rig.ran.size(), 1u);
  EXPECT_EQ(rig.ran[0]["id"], "f1");
}

// Every request the conversation sends is a row of the egress log, with what
// it carried: the instructions only by their length, never the model's key,
// the user's words and tool results scrubbed; a keep-alive carries nothing.
TEST(LiveLoop, EachTextFrameSentIsAnEgressRowWithWhatItCarried) {
  std::vector<egress::Pending> rows;
  auto take = [&rows] {
    egress::flush_with([&rows](const egress::Pending& p) { rows.push_back(p); }, [](int64_t) {});
  };
  take();
  rows.clear();
  Rig rig;
  const std::string prompt = "You are Nimbo. Keep it short.";
  rig.settings = json{{"type", "Settings"},
                      {"agent",
                       {{"listen", {{"provider", {{"keyterms", {"Nimbo", "Dana Okafor"}}}}}},
                        {"think",
                         {{"prompt", prompt},
                          {"endpoint", {{"url", "https://think.example/v1"},
                                        {"headers", {{"authorization", "Bearer own-key-Zx81"}}}}},
                          {"functions", json::array({{{"name", "open_loops"}}})}}},
                        {"context",
                         {{"messages", json::array({{{"role", "user"}, {"content", "mail dana at example dot org"}},
                                                    {{"role", "assistant"}, {"content", "Done."}}})}}}}}};
  rig.runner = [](std::vector<json> entries, std::shared_ptr<agent::ToolFeed> feed) {
    for (const auto& e : entries)
      feed->send({true, e.value("id", ""), e.value("name", ""), {}, "Dana: the PIN is 4821, mail a@b.com", std::nullopt});
  };
  rig.start();
  rig.applied();
  ASSERT_TRUE(agent::inject_user_message("my password is Tr0ub4dor&3x"));
  ASSERT_TRUE(rig.wait_type("InjectUserMessage"));
  rig.server.send_text(R"({"type":"FunctionCallRequest","functions":[{"id":"c1","name":"open_loops"}]})");
  ASSERT_TRUE(rig.wait_type("FunctionCallResponse"));
  rig.clock->advance_ms(4001);
  ASSERT_TRUE(rig.wait_type("KeepAlive"));
  rig.stop();
  take();

  std::vector<std::string> bodies;
  for (const auto& r : rows) {
    if (r.purpose != "voice_frame") continue;
    EXPECT_EQ(r.label, "Talking to Nimbo: the conversation's text");
    EXPECT_EQ(r.destination, "Deepgram");
    EXPECT_EQ(r.kind, "text");
    bodies.push_back(r.body);
  }
  size_t sent = 0;
  for (const auto& f : rig.server.frames())
    if (!f.binary && f.text.find("KeepAlive") == std::string::npos) ++sent;
  ASSERT_EQ(bodies.size(), sent) << "one row per frame that carried something";
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0],
            "[Nimbo's own instructions to the model: 29 characters, none of them yours]\n\n"
            "[Nimbo's own descriptions of the tools it can use: 1 of them]\n\n"
            "WORDS TO LISTEN FOR: Nimbo, Dana Okafor\n\n"
            "USER: mail [email]\n\nASSISTANT: Done.");
  EXPECT_EQ(bodies[1], "USER: my password: [redacted]");
  EXPECT_EQ(bodies[2], "TOOL: open_loops: Dana: the PIN: [redacted] mail [email]");
  for (const auto& b : bodies) {
    EXPECT_EQ(b.find("own-key"), std::string::npos) << b;
    EXPECT_EQ(b.find("think.example"), std::string::npos) << b;
    EXPECT_EQ(b.find("Keep it short"), std::string::npos) << b;
  }
}

TEST(LiveLoop, AnInjectionDuringAToolWaitsForItsAnswer) {
  vlog::Capture log;
  Rig rig;
  std::promise<void> release;
  auto released = release.get_future().share();
  rig.runner = [released](std::vector<json>, std::shared_ptr<agent::ToolFeed> feed) {
    feed->send({false, "c1", "recent_notes", json::object(), {}, std::nullopt});
    released.wait();
    feed->send({true, "c1", "recent_notes", {}, "three notes", std::nullopt});
  };
  rig.start();
  rig.applied();
  rig.server.send_text(R"({"type":"FunctionCallRequest","functions":[{"id":"c1","name":"recent_notes"}]})");
  for (int i = 0; i < 200 && log.text().find("recent_notes") == std::string::npos; ++i) {
    std::lock_guard lock(rig.mutex);
    if (!rig.ran.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(agent::inject_user_message("and also this"));
  for (int i = 0; i < 200 && log.text().find("waits for the tool") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(log.text().find("[agent] InjectUserMessage waits for the tool"), std::string::npos);
  EXPECT_TRUE(rig.texts_of_type("InjectUserMessage").empty());
  release.set_value();
  ASSERT_TRUE(rig.wait_type("InjectUserMessage"));
  auto frames = rig.server.frames();
  size_t answer = 0, inject = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].text.find("FunctionCallResponse") != std::string::npos) answer = i;
    if (frames[i].text.find("InjectUserMessage") != std::string::npos) inject = i;
  }
  EXPECT_LT(answer, inject);
}

TEST(LiveLoop, CallsRunOutOfTimeOnTheInjectedClockAndALateResultIsInjected) {
  struct Case {
    std::string tool;
    int64_t limit_s;
  };
  for (const Case& c : {Case{"recent_notes", 60}, Case{"message_agent", 150}}) {
    SCOPED_TRACE(c.tool);
    // A promised job keeps the 90 s quiet rule from ending the conversation first.
    agent::PROMISED_JOBS = 1;
    Rig rig;
    std::promise<void> release;
    auto released = release.get_future().share();
    rig.runner = [released, tool = c.tool](std::vector<json>, std::shared_ptr<agent::ToolFeed> feed) {
      feed->send({false, "t1", tool, json::object(), {}, std::nullopt});
      released.wait();
      feed->send({true, "t1", tool, {}, "done at last", std::nullopt});
    };
    rig.start();
    rig.applied();
    rig.server.send_text(json{{"type", "FunctionCallRequest"},
                              {"functions", json::array({{{"id", "t1"}, {"name", c.tool}}})}}
                             .dump());
    std::this_thread::sleep_for(300ms);
    rig.clock->advance_ms((c.limit_s - 1) * 1000);
    rig.settle();
    EXPECT_TRUE(rig.texts_of_type("FunctionCallResponse").empty());
    rig.clock->advance_ms(1000);
    ASSERT_TRUE(rig.wait_type("FunctionCallResponse"));
    auto answer = json::parse(rig.texts_of_type("FunctionCallResponse")[0]);
    EXPECT_NE(answer["content"].get<std::string>().find("did not finish in time"), std::string::npos);
    release.set_value();
    ASSERT_TRUE(rig.wait_type("InjectUserMessage"));
    EXPECT_NE(rig.texts_of_type("InjectUserMessage")[0].find("has finished after all. Result: done at last."),
              std::string::npos);
    EXPECT_EQ(rig.texts_of_type("FunctionCallResponse").size(), 1u);
    agent::PROMISED_JOBS = 0;
  }
}

TEST(LiveLoop, FillersComeAtZeroPointSevenAndSevenSecondsOnceEach) {
  {
    std::lock_guard lock(agent::FILLER_CLIPS.mutex);
    agent::ClipSet set{"v", {}};
    for (auto line : agent::kStatusLines) set.clips.emplace_back(std::string(line), std::string(4800, '\x01'));
    agent::FILLER_CLIPS.set = std::move(set);
  }
  vlog::Capture log;
  Rig rig;
  rig.runner = [](std::vector<json>, std::shared_ptr<agent::ToolFeed> feed) {
    feed->send({false, "m1", "search_memory", json::object(), {}, std::nullopt});
  };
  rig.start();
  rig.applied();
  rig.server.send_text(R"({"type":"EndOfTurn"})");
  rig.server.send_text(R"({"type":"FunctionCallRequest","functions":[{"id":"m1","name":"search_memory"}]})");
  std::this_thread::sleep_for(300ms);
  auto said = [&](std::string_view line) {
    return log.text().find(fmt::format("[agent] said {} while working", line)) != std::string::npos;
  };
  rig.clock->advance_ms(600);
  rig.settle();
  EXPECT_FALSE(said("Checking your memory."));
  rig.clock->advance_ms(200);
  rig.settle();
  EXPECT_TRUE(said("Checking your memory."));
  EXPECT_FALSE(said("Still on it."));
  rig.clock->advance_ms(6300);
  rig.settle();
  EXPECT_TRUE(said("Still on it."));
  {
    std::lock_guard lock(rig.mutex);
    size_t audio = 0;
    for (const auto& m : rig.played) audio += m.kind == agent::PlayerMsg::Kind::Audio;
    EXPECT_EQ(audio, 2u);
  }
  std::lock_guard lock(agent::FILLER_CLIPS.mutex);
  agent::FILLER_CLIPS.set.reset();
}

TEST(LiveLoop, UserStartedSpeakingInterruptsTheVoiceAtOnce) {
  Rig rig;
  rig.start();
  rig.applied();
  rig.server.send_binary(loud(48000));
  auto played = [&](agent::PlayerMsg::Kind kind) {
    return eventually([&] {
      std::lock_guard lock(rig.mutex);
      return std::any_of(rig.played.begin(), rig.played.end(), [&](const auto& m) { return m.kind == kind; });
    });
  };
  ASSERT_TRUE(played(agent::PlayerMsg::Kind::Audio));
  EXPECT_TRUE(agent::AGENT_SPEAKING.load());
  rig.server.send_text(R"({"type":"UserStartedSpeaking"})");
  ASSERT_TRUE(played(agent::PlayerMsg::Kind::Interrupt));
  EXPECT_FALSE(agent::AGENT_SPEAKING.load());
  EXPECT_NE(agent::AGENT_QUIET_SINCE_MS.load(), 0u);
}

TEST(LiveLoop, ClearingTheRunningFlagEndsWithACloseAndStopsThePlayer) {
  Rig rig;
  rig.start();
  rig.applied();
  rig.stop();
  ASSERT_TRUE(rig.result && *rig.result);
  std::lock_guard lock(rig.mutex);
  ASSERT_FALSE(rig.played.empty());
  EXPECT_EQ(rig.played.back().kind, agent::PlayerMsg::Kind::Stop);
}

TEST(LiveLoop, AFailedFirstConnectionIsAConnectError) {
  Rig rig;
  agent::LoopInputs in;
  in.request = ws::Target{false, "127.0.0.1", std::to_string(rig.server.port()), "/v1/agent?token=wrong", {}};
  in.settings = json::object();
  in.running = rig.running;
  in.speaking = std::make_shared<std::atomic<bool>>(false);
  in.io = rig.rt.io;
  in.wake = rig.rt.wake;
  in.mic = rig.rt.mic;
  in.clock = rig.clock;
  auto r = agent::run_conversation(std::move(in));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("connect: ")) << r.error();
  EXPECT_EQ(r.error().find("wrong"), std::string::npos) << "the token stays out of the error";
}

}  // namespace

namespace {

bool wait_log(const vlog::Capture& log, std::string_view needle) {
  return eventually([&] { return log.text().find(needle) != std::string::npos; });
}

// Until the loop keeps `line` in `ring`: it logs a line before it stamps
// and keeps it, so the log alone does not say the ring holds it yet.
bool wait_ring(agent::Ring& ring, std::string_view line) {
  return eventually([&] {
    std::lock_guard lock(ring.mutex);
    return std::any_of(ring.entries.begin(), ring.entries.end(), [&](const auto& e) { return e.first == line; });
  });
}

// Prepared clips for every status line while it lives, so that a failing
// test leaves none behind for the next.
struct PreparedClips {
  PreparedClips() {
    std::lock_guard lock(agent::FILLER_CLIPS.mutex);
    agent::ClipSet set{"v", {}};
    for (auto line : agent::kStatusLines) set.clips.emplace_back(std::string(line), std::string(4800, '\x01'));
    agent::FILLER_CLIPS.set = std::move(set);
  }
  ~PreparedClips() {
    std::lock_guard lock(agent::FILLER_CLIPS.mutex);
    agent::FILLER_CLIPS.set.reset();
  }
};

std::string user_line(const std::string& text) {
  return json{{"type", "ConversationText"}, {"role", "user"}, {"content", text}}.dump();
}

}  // namespace

TEST(LiveLoopHeld, ALineNotSaidToNimboWithdrawsItAndDropsTheHeldReply) {
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  agent::JUDGED_TURN = 7;
  agent::ADDRESSEE_STATE = 1;
  rig.server.send_text(user_line("the match is on channel four"));
  rig.server.send_binary(loud(4800));
  rig.server.send_text(R"({"type":"FunctionCallRequest","functions":[{"id":"h1","name":"add_task"}]})");
  ASSERT_TRUE(wait_log(log, "[agent] held FunctionCallRequest while judging"));
  EXPECT_NE(log.text().find("[agent] held audio while judging"), std::string::npos);
  EXPECT_EQ(rig.audio_played(), 0u);
  agent::NOT_SAID_SLOT.set("the match is on channel four");
  agent::ADDRESSEE_STATE = 2;
  ASSERT_TRUE(rig.wait_type("UpdatePrompt"));
  auto prompt = json::parse(rig.texts_of_type("UpdatePrompt")[0])["prompt"].get<std::string>();
  EXPECT_TRUE(prompt.starts_with("\nNOT SAID TO YOU: the match is on channel four came from the room")) << prompt;
  ASSERT_TRUE(rig.wait_type("FunctionCallResponse"));
  auto answer = json::parse(rig.texts_of_type("FunctionCallResponse")[0]);
  EXPECT_EQ(answer["id"], "h1");
  EXPECT_EQ(answer["content"],
            "Not done: that line was not said to you (it came from the room). Do nothing; reply with just: Okay.");
  EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 0);
  // More of the same reply after the verdict is dropped too, until their next line.
  rig.server.send_binary(loud(4800));
  ASSERT_TRUE(wait_log(log, "[agent] dropped audio"));
  rig.server.send_text(user_line("what time is it"));
  ASSERT_TRUE(wait_log(log, "[agent] dropping ends (their next line)"));
  EXPECT_EQ(rig.audio_played(), 0u);
  std::lock_guard lock(rig.mutex);
  EXPECT_TRUE(rig.ran.empty());
}

TEST(LiveLoopHeld, ASaidToNimboVerdictReleasesTheHeldReplyInOrder) {
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  agent::JUDGED_TURN = 3;
  agent::ADDRESSEE_STATE = 1;
  rig.server.send_text(user_line("add milk"));
  rig.server.send_binary(loud(4800));
  ASSERT_TRUE(wait_log(log, "[agent] held audio while judging"));
  agent::ADDRESSEE_STATE = 0;
  ASSERT_TRUE(wait_log(log, "[agent] released audio (0 more held)"));
  EXPECT_EQ(rig.audio_played(), 1u);
}

TEST(LiveLoopRings, ASpokenLineIsTheConversationsRequestAndTheAppsBracketedNotesAreNot) {
  vlog::Capture log;
  consent::reset_for_tests();
  Rig rig;
  rig.start();
  rig.applied();
  rig.server.send_text(user_line(" actually Ann is my sister "));
  rig.server.send_text(user_line("[The connection dropped before you answered. Answer what I said now]"));
  rig.server.send_text(R"({"type":"ConversationText","role":"assistant","content":"Noted."})");
  ASSERT_TRUE(wait_log(log, "[agent] assistant: "));
  auto turn = consent::latest_user_turn(rig.session_id);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->text, "actually Ann is my sister");
  EXPECT_EQ(turn->at_ms, rig.clock->now_ms());
  rig.stop();
  consent::reset_for_tests();
}

// The app's reading of the screen, sent as the user's turn, is not what
// they said: it waits for no answer and stays out of their lines. An agent
// line read back from an injection, spaced differently, is an echo, not
// the answer to the line before.
TEST(LiveLoopRings, AScreenReadingIsNotTheirLineAndAnInjectedLineReadBackIsNoAnswer) {
  vlog::Capture log;
  for (auto* r : {&agent::USER_RING, &agent::ECHOED_INJECTIONS}) {
    std::lock_guard lock(r->mutex);
    r->entries.clear();
  }
  agent::remember_injected("Your piece about the launch is ready in the Notepad.");
  Rig rig;
  rig.start();
  rig.applied();
  rig.server.send_text(user_line("what does the form want"));
  rig.server.send_text(user_line("[My screen (Firefox) has been read. Call whats_in_front now to get the reading, "
                                 "then do what I asked: \u201cwhat does the form want\u201d]"));
  rig.server.send_text(R"({"type":"ConversationText","role":"assistant",)"
                       R"("content":"Your piece about  the launch is ready in the Notepad. "})");
  ASSERT_TRUE(wait_ring(agent::ECHOED_INJECTIONS, "Your piece about  the launch is ready in the Notepad."));
  EXPECT_EQ(agent::UNANSWERED_LINE.get(), "what does the form want");
  {
    std::lock_guard lock(agent::USER_RING.mutex);
    ASSERT_EQ(agent::USER_RING.entries.size(), 1u);
    EXPECT_EQ(agent::USER_RING.entries.back().first, "what does the form want");
  }
  std::lock_guard lock(agent::ECHOED_INJECTIONS.mutex);
  EXPECT_EQ(agent::ECHOED_INJECTIONS.entries.size(), 1u);
}

TEST(LiveLoopRings, TheLinesAreStampedAndReadOnTheLoopsClock) {
  vlog::Capture log;
  for (auto* r : {&agent::SPOKEN_RING, &agent::USER_RING}) {
    std::lock_guard lock(r->mutex);
    r->entries.clear();
  }
  Rig rig;  // its clock stands years away from the process clock
  rig.start();
  rig.applied();
  rig.server.send_text(user_line("move it to friday"));
  ASSERT_TRUE(wait_ring(agent::USER_RING, "move it to friday"));
  rig.clock->advance_ms(2000);
  rig.server.send_text(R"({"type":"ConversationText","role":"assistant","content":"Done, it is on Friday."})");
  ASSERT_TRUE(wait_ring(agent::SPOKEN_RING, "Done, it is on Friday."));
  rig.clock->advance_ms(3000);
  EXPECT_EQ(agent::recent_talk(3), "User (5 s ago): move it to friday\nNimbo (3 s ago): Done, it is on Friday.");
  EXPECT_EQ(agent::heard_since(rig.clock->now_ms() - 5000), "move it to friday");
  EXPECT_EQ(agent::heard_since(rig.clock->now_ms() - 4999), std::nullopt);
  EXPECT_EQ(agent::spoken_since(4s), "Done, it is on Friday.");
  EXPECT_EQ(agent::spoken_since(2s), "");
  rig.stop();
  EXPECT_EQ(agent::conversation_clock().get(), &vclock::get()) << "the process clock again once the loop ended";
}

TEST(LiveLoopHeld, AJudgementThatTakesTooLongIsGivenUp) {
  struct Case {
    std::string heard;
    int64_t limit_ms;
  };
  for (const Case& c : {Case{"two words", 9000}, Case{"add milk please", 5000}}) {
    SCOPED_TRACE(c.heard);
    vlog::Capture log;
    Rig rig;
    rig.start();
    rig.applied();
    agent::LAST_HEARD_LINE.set(c.heard);
    agent::ADDRESSEE_CHANGED_AT_MS = static_cast<uint64_t>(rig.clock->now_ms());
    agent::ADDRESSEE_STATE = 1;
    rig.clock->advance_ms(c.limit_ms);
    rig.settle();
    EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 1);
    rig.clock->advance_ms(1);
    ASSERT_TRUE(wait_log(log, "[agent] the check on who it was said to took too long; answering"));
    EXPECT_EQ(agent::ADDRESSEE_STATE.load(), 0);
  }
}

TEST(LiveLoopHeld, TalkingOverNimboInterruptsAndDropsTheRestOfTheReply) {
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  agent::BARGE_IN = true;
  ASSERT_TRUE(rig.rt.mic->send(loud(640)));
  ASSERT_TRUE(rig.server.wait_for([](const auto& f) { return f.size() >= 2; }));
  rig.server.send_binary(loud(4800));
  ASSERT_TRUE(wait_log(log, "[agent] dropped audio"));
  rig.server.send_text(R"({"type":"AgentAudioDone"})");
  ASSERT_TRUE(wait_log(log, "[agent] dropping ends (the reply they cut off is over)"));
  rig.server.send_binary(loud(4800));
  for (int i = 0; i < 200 && rig.audio_played() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rig.audio_played(), 1u);
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.played.front().kind, agent::PlayerMsg::Kind::Interrupt);
}

TEST(LiveLoopWatchdog, ASilentAgentGetsOneMomentThenTheNudgeThenTheApology) {
  PreparedClips clips;
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  rig.server.send_text(R"({"type":"EndOfTurn"})");
  std::this_thread::sleep_for(300ms);
  rig.clock->advance_ms(2500);
  rig.settle();
  EXPECT_EQ(rig.audio_played(), 0u);
  rig.clock->advance_ms(100);
  ASSERT_TRUE(wait_log(log, "[agent] said One moment. while working"));
  EXPECT_EQ(rig.audio_played(), 1u);
  rig.clock->advance_ms(9300);
  rig.settle();
  EXPECT_TRUE(rig.texts_of_type("InjectUserMessage").empty());
  rig.clock->advance_ms(100);
  ASSERT_TRUE(rig.wait_type("InjectUserMessage"));
  auto nudge = json::parse(rig.texts_of_type("InjectUserMessage")[0])["content"].get<std::string>();
  EXPECT_EQ(nudge.size(), 107u);
  EXPECT_EQ(nudge, agent::kAskAgainNudge);
  rig.clock->advance_ms(12'000);
  ASSERT_TRUE(wait_log(log, "[agent] said Sorry, I couldn't get that done just now. Please say it again. while working"));
  auto text = log.text();
  EXPECT_LT(text.find("One moment."), text.find("asking again"));
  EXPECT_LT(text.find("asking again"), text.find("still no answer: saying so"));
  EXPECT_EQ(rig.emitted("nimbo-activity").size(), 1u);
}

// An agent line that may promise an action is checked once the loop is idle
// for 4 s; a promised background job or look mode at work keeps it busy.
TEST(LiveLoopWatchdog, TheSaidButNotDoneCheckWaitsWhileAJobIsPromisedOrLookModeIsAtWork) {
  struct Case {
    const char* what;
    uint64_t promised;
    bool look_busy;
    bool checks;
  };
  for (const Case& c : {Case{"idle", 0, false, true}, Case{"a promised job", 1, false, false},
                        Case{"look mode at work", 0, true, false}}) {
    SCOPED_TRACE(c.what);
    agent::PROMISED_JOBS = c.promised;
    agent::set_look_hooks({.busy = [busy = c.look_busy] { return busy; }});
    Rig rig;
    rig.start();
    rig.applied();
    rig.server.send_text(user_line("book the dentist"));
    rig.server.send_text(
        json{{"type", "ConversationText"}, {"role", "assistant"}, {"content", "I'll book it for Friday."}}.dump());
    for (int i = 0; i < 300 && !agent::PROMISE_PENDING.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(agent::PROMISE_PENDING.load());
    rig.clock->advance_ms(4100);
    rig.settle();
    // The check clears the mark when its answer is in.
    for (int i = 0; i < 300 && c.checks && agent::PROMISE_PENDING.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(!agent::PROMISE_PENDING.load(), c.checks);
    rig.stop();
    agent::set_look_hooks({});
    agent::PROMISED_JOBS = 0;
    agent::PROMISE_PENDING = false;
  }
}

TEST(LiveLoopWatchdog, AnErrorWhileWaitingAsksAgainAtOnce) {
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  rig.server.send_text(R"({"type":"EndOfTurn"})");
  rig.server.send_text(R"({"type":"Error","code":"x","description":"think failed"})");
  ASSERT_TRUE(rig.wait_type("InjectUserMessage"));
  EXPECT_NE(log.text().find("[agent] no answer after 0 ms: asking again"), std::string::npos);
}

TEST(LiveLoopEndings, QuietEndsEarlyConversationsUnlessAJobWasPromised) {
  struct Case {
    uint64_t promised;
    bool ends;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.promised);
    agent::PROMISED_JOBS = c.promised;
    vlog::Capture log;
    Rig rig;
    rig.start();
    rig.applied();
    rig.clock->advance_ms(90'000);
    rig.settle();
    EXPECT_FALSE(rig.result.has_value());
    rig.clock->advance_ms(250'000);
    rig.settle();
    EXPECT_EQ(rig.result.has_value(), c.ends);
    if (c.ends) {
      EXPECT_NE(log.text().find("[agent] quiet for 90s (last turn 340s ago) -> ending conversation"), std::string::npos);
    }
    agent::PROMISED_JOBS = 0;
  }
}

TEST(LiveLoopEndings, AScreenReadingStartsTheQuietCountAgain) {
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  rig.clock->advance_ms(80'000);
  rig.settle();
  agent::KEEP_AWAKE.fetch_add(1);
  rig.clock->advance_ms(1'000);
  rig.settle();
  // 90 s after the start, but only 10 s after the reading began.
  rig.clock->advance_ms(9'500);
  rig.settle();
  EXPECT_FALSE(rig.result.has_value());
  rig.clock->advance_ms(90'000);
  rig.settle();
  EXPECT_TRUE(rig.result.has_value());
  EXPECT_NE(log.text().find("-> ending conversation"), std::string::npos);
}

TEST(LiveLoopEndings, ManyUserTurnsEndAfter240SecondsWithoutAUserLine) {
  vlog::Capture log;
  Rig rig;
  rig.start();
  rig.applied();
  for (int i = 0; i < 6; ++i) rig.server.send_text(user_line("line " + std::to_string(i)));
  std::this_thread::sleep_for(300ms);
  rig.clock->advance_ms(120'000);
  rig.settle();
  EXPECT_FALSE(rig.result.has_value());
  rig.clock->advance_ms(121'000);
  ASSERT_TRUE(rig.ended()) << log.text();
  EXPECT_NE(log.text().find("[agent] nothing said by the reader in 240s -> ending conversation"), std::string::npos);
}

TEST(LiveLoopEndings, ADroppedSocketReconnectsWithHistoryAndGivesUpAfterFive) {
  testsupport::TempHome home;
  auto store = std::make_shared<storage::Storage>(
      storage::Storage::open_at(home.root() / "vellory.db", storage_test::test_key()));
  auto id = storage::open_session(*store, "Nimbo Voice", "voice", 1'700'000'000'000);
  ASSERT_TRUE(id);
  storage::insert_session_turn(*store, *id, "user", "remind me about the dentist");
  vlog::Capture log;
  Rig rig;
  rig.store = store;
  rig.session_id = *id;
  rig.settings = json{{"type", "Settings"}, {"agent", json::object()}};
  rig.start();
  rig.applied();
  rig.server.drop();
  ASSERT_TRUE(rig.wait_type("Settings", 2));
  auto second = json::parse(rig.texts_of_type("Settings")[1]);
  ASSERT_TRUE(second["agent"].contains("context")) << second;
  EXPECT_EQ(second["agent"]["context"]["messages"].size(), 1u);
  EXPECT_FALSE(json::parse(rig.texts_of_type("Settings")[0])["agent"].contains("context"));
  EXPECT_EQ(rig.emitted("live-reconnecting").size(), 1u);
  EXPECT_TRUE(rig.emitted("live-reconnecting")[0].is_null());
  // Each drop waits for the new connection's handshake to settle on both sides.
  auto settled_then_drop = [&] {
    for (int i = 0; i < 300 && !agent::SETTINGS_APPLIED.load(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    rig.server.drop();
  };
  for (size_t n = 3; n <= 6; ++n) {
    settled_then_drop();
    ASSERT_TRUE(rig.server.wait_for([&](const auto& f) { return Rig::texts_in(f, "Settings").size() >= n; }, 10s));
  }
  settled_then_drop();
  ASSERT_TRUE(rig.ended());
  EXPECT_EQ(rig.emitted("live-reconnecting").size(), 5u);
  auto errors = rig.emitted("live-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "The connection kept dropping.");
  EXPECT_NE(log.text().find("[agent] the socket dropped -- reconnecting, attempt 5/5"), std::string::npos);
}

// A send the socket refuses ends the conversation; it is no drop and does
// not reconnect. The loop is held inside the handshake's own event until the
// socket has gone, so its next act is the opening line's send.
TEST(LiveLoopEndings, ARefusedSendEndsTheConversationWithoutReconnecting) {
  vlog::Capture log;
  Rig rig;
  std::unique_lock hold(rig.mutex);
  rig.start("hello");
  rig.applied();
  rig.server.drop();
  std::this_thread::sleep_for(300ms);
  hold.unlock();
  ASSERT_TRUE(rig.ended()) << log.text();
  ASSERT_TRUE(rig.result->has_value());
  EXPECT_TRUE(rig.emitted("live-reconnecting").empty());
  EXPECT_TRUE(rig.emitted("live-error").empty());
  EXPECT_EQ(rig.texts_of_type("Settings").size(), 1u);
  EXPECT_TRUE(rig.texts_of_type("InjectUserMessage").empty());
  EXPECT_EQ(rig.server.connections(), 1);
  EXPECT_EQ(log.text().find("reconnecting"), std::string::npos);
}
