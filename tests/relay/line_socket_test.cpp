// The relay socket against a loopback WebSocket back end, with a manual
// clock and the task's waits recorded: the hello, the keep-alive pings and
// the silence rule, the back-off after failed attempts, the refusal that
// means "not linked", the wait for a session, the feature switches, stop
// and dropping frames while no connection is open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay/line.h"
#include "support/loopback_server.h"
#include "support/ws_server.h"
#include "tests/relay/line_fixture.h"

namespace {

using namespace line_test;
using nlohmann::json;
using testsupport::Reply;
using testsupport::WsFrame;

// The text frames of one connection, parsed.
std::vector<json> frames_of(const testsupport::WsServer& server, int connection) {
  std::vector<json> out;
  for (const auto& f : server.frames())
    if (!f.binary && f.connection == connection) out.push_back(json::parse(f.text, nullptr, false));
  return out;
}

size_t count_type(const std::vector<WsFrame>& frames, const std::string& type) {
  size_t n = 0;
  for (const auto& f : frames)
    if (!f.binary && json::parse(f.text, nullptr, false).value("type", "") == type) ++n;
  return n;
}

struct LineSocket : LineBench {
  // The session token goes into the address percent-encoded.
  testsupport::WsServer server{"tok%2Bx%2Fy", 0ms, "/v1/line/socket"};
  LineSocket() {
    point_at("http://127.0.0.1:" + std::to_string(server.port()));
    backend::set_session_token("tok+x/y");
    line::Hooks h;
    h.version = "9.8.7";
    h.browser_free_slots = [] { return int64_t{2}; };
    line::set_hooks(std::move(h));
  }
  bool connected(int n) {
    return server.wait_for([n](const auto& f) {
      int hellos = 0;
      for (const auto& x : f) hellos += x.text.find("\"hello\"") != std::string::npos;
      return hellos >= n;
    });
  }
};

TEST_F(LineSocket, HelloFirstThenPingsAndSilenceOpensItAgain) {
  vlog::Capture log;
  line::send(json{{"type", "lost"}});  // nothing open: dropped
  line::start(app);
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(eventually([&] { return line::socket_open() && ticking(); }));
  EXPECT_EQ(frames_of(server, 0).front(), (json{{"type", "hello"}, {"version", "9.8.7"}, {"browser", 2}}));
  EXPECT_EQ(period, 30000);
  EXPECT_NE(log.text().find("[line] socket open"), std::string::npos);
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"line-status-changed"});

  // Queued frames go out after the hello.
  line::send(json{{"type", "note"}, {"n", 1}});
  ASSERT_TRUE(server.wait_for([](const auto& f) { return count_type(f, "note") == 1; }));

  // Every 30 s a ping while the back end is heard from within 75 s...
  ASSERT_TRUE(tick_after(30'000));
  ASSERT_TRUE(server.wait_for([](const auto& f) { return count_type(f, "ping") == 1; }));
  // Anything from the back end counts as heard (here a ping, whose pong
  // shows it was read).
  server.send_text(R"({"type":"ping"})");
  ASSERT_TRUE(server.wait_for([](const auto& f) { return count_type(f, "pong") == 1; }));
  ASSERT_TRUE(tick_after(60'000));  // 60 s after it: still heard
  ASSERT_TRUE(server.wait_for([](const auto& f) { return count_type(f, "ping") == 2; }));
  ASSERT_TRUE(tick_after(30'000));  // 90 s: silent
  ASSERT_TRUE(eventually([&] { return log.text().find("[line] socket silent for 90s; opening it again") != std::string::npos; }))
      << log.text();

  // ...then the next connection 2 s later, with a hello of its own first.
  ASSERT_TRUE(connected(2));
  EXPECT_EQ(waits(), std::vector<int64_t>{2000});
  EXPECT_EQ(frames_of(server, 1).front()["type"], "hello");
  EXPECT_NE(log.text().find("[line] socket closed"), std::string::npos);
  EXPECT_EQ(log.text().find("tok+x"), std::string::npos) << "the token stays out of the log";
  for (const auto& t : server.accepted_targets()) EXPECT_EQ(t, "/v1/line/socket?token=tok%2Bx%2Fy");
}

// A back end that keeps the socket alive with WebSocket pings alone, and
// sends no text for longer than the silence limit, is still heard.
TEST_F(LineSocket, AWebSocketPingFromTheBackEndCountsAsHeard) {
  vlog::Capture log;
  line::start(app);
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(eventually([&] { return line::socket_open() && ticking(); }));
  ASSERT_TRUE(tick_after(30'000));
  ASSERT_TRUE(server.wait_for([](const auto& f) { return count_type(f, "ping") == 1; }));
  server.send_ping();  // at 30 s
  ASSERT_TRUE(eventually([&] { return server.pongs() == 1; }));
  ASSERT_TRUE(tick_after(30'000));
  ASSERT_TRUE(tick_after(30'000));  // 90 s open, 60 s since the ping
  ASSERT_TRUE(server.wait_for([](const auto& f) { return count_type(f, "ping") == 3; })) << log.text();
  EXPECT_EQ(log.text().find("socket silent"), std::string::npos) << log.text();
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(LineSocket, StopClosesTheOpenConnectionAndLaterFramesAreDropped) {
  vlog::Capture log;
  line::start(app);
  line::start(app);  // a task runs: nothing more
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(eventually([] { return line::socket_open(); }));
  line::stop();
  ASSERT_TRUE(eventually([] { return !line::running(); }));
  EXPECT_FALSE(line::socket_open());
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(waits().empty()) << "a stopped task does not wait to reconnect";
  line::send(json{{"type", "late"}});
  EXPECT_EQ(count_type(server.frames(), "late"), 0u);

  // A later start opens a fresh task.
  line::start(app);
  ASSERT_TRUE(connected(2));
}

TEST_F(LineSocket, TheServerEndingTheConnectionIsOpenedAgainAfterTwoSeconds) {
  line::start(app);
  ASSERT_TRUE(connected(1));
  server.drop();
  ASSERT_TRUE(connected(2));
  EXPECT_EQ(waits(), std::vector<int64_t>{2000});
}

TEST_F(LineSocket, SignedOutWaitsQuietlyForASession) {
  vlog::Capture log;
  backend::set_session_token(std::nullopt);
  max_sleeps = 3;
  line::start(app);
  ASSERT_TRUE(eventually([] { return !line::running(); }));
  EXPECT_EQ(waits(), (std::vector<int64_t>{30000, 30000, 30000}));
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(log.text().find("[line]"), std::string::npos) << log.text();
}

TEST_F(LineSocket, TheSwitchesDecideWhetherTheSocketRuns) {
  db.set_string_setting("admin_features", R"({"agents":false,"line":false})");
  line::start(app);
  EXPECT_FALSE(line::running());
  // The agents alone keep the socket; the line's periodic step waits for "line".
  db.set_string_setting("admin_features", R"({"line":false})");
  db.set_string_setting("line_cloud", "true");
  line::start(app);
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(eventually([] { return !line::pulling_for_tests(); }));
  line::tick(app);
  EXPECT_FALSE(line::pulling_for_tests()) << "no pages fetch without the line switch";
}

// Upgrades refused with an HTTP status: 409 means "not linked" and ends the
// task; anything else backs off, even a body that mentions 409.
struct LineRefused : LineBench {
  testsupport::LoopbackServer backend;
  LineRefused() {
    point_at(backend.base_url());
    backend::set_session_token("tok");
  }
};

TEST_F(LineRefused, FailedAttemptsWaitLongerEachTimeUpToAMinute) {
  vlog::Capture log;
  backend.set_fallback(Reply::with(500, "error 409 upstream"));
  max_sleeps = 8;
  line::start(app);
  ASSERT_TRUE(eventually([] { return !line::running(); }));
  EXPECT_EQ(waits(), (std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_NE(log.text().find("[line] socket could not open: HTTP 500 Internal Server Error: error 409 upstream; again in 2s"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("; again in 60s"), std::string::npos);
  EXPECT_EQ(log.text().find("not linked"), std::string::npos);
}

TEST_F(LineRefused, NotLinkedEndsTheTaskUntilStartedAgain) {
  vlog::Capture log;
  backend.set_fallback(Reply::with(409, "{}"));
  line::start(app);
  ASSERT_TRUE(eventually([] { return !line::running(); }));
  EXPECT_NE(log.text().find("[line] socket: not linked"), std::string::npos) << log.text();
  EXPECT_TRUE(waits().empty());
  const size_t asked = backend.request_count();
  line::start(app);
  ASSERT_TRUE(eventually([] { return !line::running(); }));
  EXPECT_EQ(backend.request_count(), asked + 1);
}

TEST(LineSocketUrl, TheBaseAddressBecomesTheSocketAddress) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://api.example/nimbo", "wss://api.example/nimbo/v1/line/socket?token=a%2Bb%2Fc%3D"},
      {"http://127.0.0.1:8123", "ws://127.0.0.1:8123/v1/line/socket?token=a%2Bb%2Fc%3D"},
  };
  backend::reset_for_tests();
  EXPECT_EQ(line::socket_url(), std::nullopt);
  backend::set_session_token("a+b/c=");
  for (const auto& c : cases) {
    setenv("NIMBO_PROXY_URL", c.base, 1);
    EXPECT_EQ(line::socket_url(), c.url) << c.base;
  }
  unsetenv("NIMBO_PROXY_URL");
  backend::reset_for_tests();
}

}  // namespace
