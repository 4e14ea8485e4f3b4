// The WebSocket client against the loopback agent service: handshake with
// the token, frames both ways, refusals, the server going away, a quiet
// socket and the plain-socket rule.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "models/backend.h"
#include "platform/websocket.h"
#include "support/ws_server.h"

namespace {

using namespace std::chrono_literals;

struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ws::Message> messages;
  std::optional<std::string> closed;

  ws::Callbacks callbacks() {
    return {[this](ws::Message m) {
              std::lock_guard lock(mutex);
              messages.push_back(std::move(m));
              cv.notify_all();
            },
            [this](std::string reason) {
              std::lock_guard lock(mutex);
              closed = std::move(reason);
              cv.notify_all();
            }};
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, done);
  }
};

ws::Target target_of(const std::string& url) {
  auto req = backend::ws_request(backend::SocketEndpoint{url, std::nullopt});
  EXPECT_TRUE(req) << (req ? "" : req.error());
  return ws::Target{req->tls, req->host, req->port, req->target, req->headers};
}

TEST(AgentSocket, SettingsAppliedComesAfterTheScriptedDelayAndFramesAreRecorded) {
  testsupport::WsServer server("T", 300ms);
  Inbox inbox;
  auto client = ws::Client::connect(target_of(server.url()), inbox.callbacks());
  ASSERT_TRUE(client) << client.error().message;
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE((*client)->send_text(R"({"type":"Settings"})"));
  ASSERT_TRUE((*client)->send_binary(std::string(640, '\0')));
  ASSERT_TRUE(inbox.wait([&] { return !inbox.messages.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(inbox.messages[0].data, R"({"type":"SettingsApplied"})");
  EXPECT_FALSE(inbox.messages[0].binary);
  ASSERT_TRUE(server.wait_for([](const auto& f) { return f.size() == 2; }));
  auto frames = server.frames();
  EXPECT_FALSE(frames[0].binary);
  EXPECT_TRUE(frames[1].binary);
  EXPECT_EQ(frames[1].size, 640u);
  EXPECT_TRUE(frames[1].all_zero);
  server.send_binary(std::string("\x10\x00", 2));
  ASSERT_TRUE(inbox.wait([&] { return inbox.messages.size() == 2; }));
  EXPECT_TRUE(inbox.messages[1].binary);
  (*client)->close();
  EXPECT_FALSE((*client)->send_text("late"));
}

TEST(AgentSocket, AWrongTokenIsRefusedWithTheServersAnswer) {
  testsupport::WsServer server("T");
  Inbox inbox;
  std::string url = server.url();
  url.back() = 'X';
  auto client = ws::Client::connect(target_of(url), inbox.callbacks());
  ASSERT_FALSE(client);
  ASSERT_TRUE(client.error().status);
  EXPECT_EQ(*client.error().status, 401);
  EXPECT_EQ(backend::ws_connect_error({client.error().status, client.error().body, client.error().message}),
            "HTTP 401 Unauthorized: bad token");
  EXPECT_EQ(server.refused_targets(), std::vector<std::string>{"/v1/agent?token=X"});
}

TEST(AgentSocket, TheServerGoingAwayAndAQuietSocketBothEndIt) {
  testsupport::WsServer server("T");
  Inbox dropped, quiet;
  auto a = ws::Client::connect(target_of(server.url()), dropped.callbacks());
  ASSERT_TRUE(a);
  server.drop();
  ASSERT_TRUE(dropped.wait([&] { return dropped.closed.has_value(); }));

  ws::Options options;
  options.idle_timeout = 300ms;
  auto b = ws::Client::connect(target_of(server.url()), quiet.callbacks(), options);
  ASSERT_TRUE(b);
  EXPECT_TRUE(quiet.wait([&] { return quiet.closed.has_value(); }, 5s));
}

TEST(AgentSocket, PlainSocketsOnlyToThisComputerAndTlsNeverFallsBack) {
  Inbox inbox;
  auto far = ws::Client::connect(ws::Target{false, "example.com", "80", "/", {}}, inbox.callbacks());
  ASSERT_FALSE(far);
  EXPECT_FALSE(far.error().status);
  // A TLS handshake against a plain server fails; it never falls back.
  testsupport::WsServer server("T");
  ws::Options options;
  options.handshake_timeout = 2s;
  auto tls = ws::Client::connect(ws::Target{true, "127.0.0.1", std::to_string(server.port()), "/v1/agent?token=T", {}},
                                 inbox.callbacks(), options);
  ASSERT_FALSE(tls);
  EXPECT_FALSE(tls.error().message.empty());
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
