// A spoken conversation through the real program: started headless with a
// session, its agent service a loopback WebSocket server and its sound a
// private sound server. agent_start opens the socket with Settings, the
// microphone bus's audio streams in, agent_active and agent_stop answer,
// and the voice row keeps its turns; voice.log is private. A silent agent
// gets the "One moment." clip played on the speakers, and a socket that
// keeps closing is reconnected five times and then given up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <future>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/events/events.h"
#include "storage/mail/mail.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/private_pulse.h"
#include "support/ws_server.h"
#include "tests/app/child.h"
#include "voice/filler_clips.h"

namespace {

using namespace testapp;
using nlohmann::json;
using namespace std::chrono_literals;

std::string one(const storage::Storage& db, const std::string& sql) {
  auto guard = db_lock::lock(db.db());
  auto r = storage::sql::query_text(guard.conn(), sql);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r && *r ? **r : std::string();
}

TEST(VoiceProgram, AgentStartStreamsTheMicrophoneAndStopKeepsTheTurns) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "T");
  }
  testsupport::PrivatePulse pulse;
  testsupport::WsServer server("T", std::chrono::milliseconds(300));
  server.on_type("Settings", {R"({"type":"ConversationText","role":"user","content":"what is on today"})",
                              R"({"type":"ConversationText","role":"assistant","content":"Two meetings."})"});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Child child({"--headless"}, {"NIMBO_PROXY_URL=" + base, "PULSE_SERVER=" + pulse.server(),
                               "PULSE_SOURCE=micbus.monitor", "VELLORY_LOG_CONTENT=0"});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);

  Response started = invoke(port, token, "agent_start");
  ASSERT_EQ(started.status, 200) << started.body << child.output();
  ASSERT_TRUE(server.wait_for([](const auto& f) { return !f.empty(); }, std::chrono::seconds(20))) << child.output();
  EXPECT_NE(server.frames()[0].text.find("\"Settings\""), std::string::npos);

  std::string tone(24000 * 2, '\0');
  for (size_t i = 0; i < tone.size(); i += 2) {
    auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 300 * static_cast<double>(i / 2) / 24000));
    tone[i] = static_cast<char>(v & 0xff);
    tone[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  std::thread feeder([&] { pulse.play("micbus", tone); });
  bool heard = server.wait_for(
      [](const auto& frames) {
        for (const auto& f : frames)
          if (f.binary && f.rms > 100) return true;
        return false;
      },
      std::chrono::seconds(15));
  feeder.join();
  EXPECT_TRUE(heard) << "the microphone bus never reached the socket\n" << child.output();

  EXPECT_EQ(invoke(port, token, "agent_active").body, "true");
  EXPECT_EQ(invoke(port, token, "agent_stop").status, 200);
  EXPECT_EQ(invoke(port, token, "agent_active").body, "false");
  child.wait_for(R"(\[agent\] mic stopped)");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT count(*) FROM sessions WHERE kind = 'voice'"), "1");
  EXPECT_EQ(one(db, "SELECT group_concat(speaker || ':' || text, '|') FROM session_turns"),
            "user:what is on today|nimbo:Two meetings.");
  struct stat st {};
  ASSERT_EQ(stat((app_paths::product_log_dir() / "voice.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream log(app_paths::product_log_dir() / "voice.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("what is on today"), std::string::npos) << "heard speech stays out of the log";
  EXPECT_EQ(all.find("token=T"), std::string::npos);
}

std::string tone(double seconds, int amplitude) {
  std::string out(static_cast<size_t>(24000 * seconds) * 2, '\0');
  for (size_t i = 0; i < out.size(); i += 2) {
    auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * static_cast<double>(i / 2) / 24000));
    out[i] = static_cast<char>(v & 0xff);
    out[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

// The status clips of the default voice, cached as the program keeps them:
// "One moment." is a loud tone, every other line near silence.
void cache_status_clips() {
  std::filesystem::create_directories(agent::clip_folder());
  for (std::string_view line : agent::kStatusLines) {
    std::ofstream out(agent::clip_folder() / agent::clip_file_name("aura-2-thalia-en", line), std::ios::binary);
    out << (line == "One moment." ? tone(1.5, 9000) : tone(0.1, 10));
  }
}

// The loudest 100 ms of a recording.
double loudest(const std::string& bytes) {
  double best = 0;
  const size_t window = 2400 * 2;
  for (size_t at = 0; at + window <= bytes.size(); at += window)
    best = std::max(best, testsupport::rms_of(bytes.substr(at, window)));
  return best;
}

struct Program {
  testsupport::TempHome home;
  testsupport::PrivatePulse pulse;
  testsupport::WsServer server;
  std::optional<Child> child;
  uint16_t port = 0;
  std::string token;

  // `settings_delay`: how long the agent service takes to answer Settings.
  explicit Program(const std::function<void()>& before_start = {},
                   std::chrono::milliseconds settings_delay = 200ms)
      : server{"T", settings_delay} {
    {
      auto db = storage::Storage::open();
      db.set_string_setting("proxy_session_token", "T");
    }
    if (before_start) before_start();
  }
  void start() {
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    child.emplace(std::vector<std::string>{"--headless"},
                  std::vector<std::string>{"NIMBO_PROXY_URL=" + base, "PULSE_SERVER=" + pulse.server(),
                                           "PULSE_SOURCE=micbus.monitor", "VELLORY_LOG_CONTENT=0"});
    port = static_cast<uint16_t>(std::stoi(child->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child->wait_for(R"(\+\d+ ms setup ends)");
    token = token_of(home);
  }
};

bool skip_without_bus() { return !std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

TEST(VoiceProgramTurns, ASilentAgentIsCoveredByTheOneMomentClipOnTheSpeakers) {
  if (skip_without_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  Program p(cache_status_clips);
  ASSERT_TRUE(p.pulse.ready());
  // The user's line arrives and the agent stays silent.
  p.server.on_type("Settings", {R"({"type":"ConversationText","role":"user","content":"what is on today"})"});
  p.start();
  // The clips must be in memory before the line arrives, or no filler is
  // said; they come from the cache in well under a second.
  auto recording = std::async(std::launch::async, [&] { return p.pulse.record("speakers.monitor", 9000); });
  Response started = invoke(p.port, p.token, "agent_start");
  ASSERT_EQ(started.status, 200) << started.body << p.child->output();
  p.child->wait_for(R"(\[agent\] said One moment\. while working)");
  const std::string heard = recording.get();
  EXPECT_GT(loudest(heard), 2000) << "the clip never reached the speakers\n" << p.child->output();
  EXPECT_EQ(invoke(p.port, p.token, "agent_stop").status, 200);
  EXPECT_EQ(p.child->stop(SIGTERM), 0) << p.child->output();
}

TEST(VoiceProgramTurns, ASocketThatKeepsClosingIsGivenUpAfterFiveReconnections) {
  if (skip_without_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  // The service drops each connection before it answers Settings, so the
  // program sends nothing on it after Settings and meets each close while
  // reading: a send the closed socket refuses ends the conversation
  // without a reconnection, and streaming audio would race the close.
  Program p({}, 60s);
  p.start();
  EventStream events(p.port, p.token);
  Response started = invoke(p.port, p.token, "agent_start");
  ASSERT_EQ(started.status, 200) << started.body << p.child->output();
  auto settings_count = [](const std::vector<testsupport::WsFrame>& frames) {
    size_t n = 0;
    for (const auto& f : frames)
      if (!f.binary && f.text.find("\"Settings\"") != std::string::npos) ++n;
    return n;
  };
  for (size_t n = 1; n <= 6; ++n) {
    ASSERT_TRUE(p.server.wait_for([&](const auto& f) { return settings_count(f) >= n; }, 20s))
        << "connection " << n << " never came\n"
        << p.child->output();
    // Let the program's side of the handshake settle before closing.
    std::this_thread::sleep_for(500ms);
    p.server.drop();
  }
  const std::string seen = events.read_until("The connection kept dropping.");
  const size_t reconnecting = seen.find("event: live-reconnecting");
  const size_t error = seen.find("event: live-error\ndata: \"The connection kept dropping.\"");
  ASSERT_NE(reconnecting, std::string::npos) << seen;
  ASSERT_NE(error, std::string::npos) << seen;
  EXPECT_LT(reconnecting, error);
  size_t count = 0;
  for (size_t at = seen.find("event: live-reconnecting"); at != std::string::npos;
       at = seen.find("event: live-reconnecting", at + 1))
    ++count;
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(p.child->stop(SIGTERM), 0) << p.child->output();
}

}  // namespace

TEST(VoiceProgramTools, TheVoiceToolsAnswerThroughTheRealProgramInOrder) {
  if (skip_without_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  Program p([] {
    auto db = storage::Storage::open();
    const int64_t now = vclock::get().now_ms();
    for (int i = 0; i < 2; ++i) {
      auto [again, event] = storage::insert_event(db, "Mail", std::nullopt, "Inbox", "ax", fmt::format("mail {}", i),
                                                  fmt::format("digest-{}", i), 6, 0, 0, 0.5);
      storage::NewMailItem m;
      m.source_event_id = event;
      m.app_name = "Mail";
      m.category = "reply";
      m.sender = i ? "Dana" : "Priya";
      m.summary = i ? "Dana asks about the venue" : "Priya needs the signed form";
      m.created_at = now - 60'000 + i * 1000;
      ASSERT_TRUE(storage::insert_mail_item(db, m));
    }
  });
  const json request{{"type", "FunctionCallRequest"},
                     {"functions",
                      {{{"id", "m1"}, {"name", "mail_needing_attention"}, {"arguments", "{}"}, {"client_side", true}},
                       {{"id", "s1"}, {"name", "whats_on_screen"}, {"arguments", "{}"}, {"client_side", true}},
                       {{"id", "v1"},
                        {"name", "show_screen"},
                        {"arguments", R"({"screen":"open loops"})"},
                        {"client_side", true}}}}};
  p.server.on_type("Settings", {request.dump()});
  p.start();
  ASSERT_EQ(invoke(p.port, p.token, "agent_start").status, 200) << p.child->output();
  auto responses = [](const auto& frames) {
    std::vector<json> out;
    for (const auto& f : frames)
      if (!f.binary && f.text.find("\"FunctionCallResponse\"") != std::string::npos) out.push_back(json::parse(f.text));
    return out;
  };
  ASSERT_TRUE(p.server.wait_for([&](const auto& frames) { return responses(frames).size() >= 3; },
                                std::chrono::seconds(30)))
      << p.child->output();
  auto answered = responses(p.server.frames());
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered[0]["id"], "m1");
  const std::string mail = answered[0]["content"].get<std::string>();
  EXPECT_NE(mail.find("(reply) Dana asks about the venue -- from Dana"), std::string::npos) << mail;
  EXPECT_LT(mail.find("Dana asks"), mail.find("Priya needs")) << "newest first";
  EXPECT_EQ(answered[1]["content"], "Nothing of Nimbo's is on screen right now.");
  EXPECT_EQ(answered[2]["content"], "The app now shows open loops. Describe it in a sentence or two.");
  EXPECT_EQ(invoke(p.port, p.token, "agent_stop").status, 200);
  EXPECT_EQ(p.child->stop(SIGTERM), 0) << p.child->output();
}
