// The shared HTTP client against a real loopback server: address policy,
// time-outs, stops during a stall, resets, streamed bodies, the user's
// proxy and the egress row every request leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/egress.h"
#include "platform/http.h"
#include "support/loopback_server.h"

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::Reply;

TEST(Http, AddressPolicy) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com/v1", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.20.1.9/x", true},
      {"http://localhost:9/x", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:80/x", true},
      {"http://example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"http://128.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!http::refuse_reason(c.url).has_value(), c.allowed) << c.url;
}

TEST(Http, PlainHttpToAnotherHostIsNeverSent) {
  http::Request req;
  req.url = "http://example.com/v1?token=secret";
  auto out = http::send(req);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, http::Error::Kind::Refused);
  EXPECT_EQ(out.error().message.find("secret"), std::string::npos);
}

TEST(Http, RedactUrlDropsQuery) {
  EXPECT_EQ(http::redact_url("wss://h/v1/listen?token=abc&x=1"), "wss://h/v1/listen");
  EXPECT_EQ(http::redact_url("https://h/p#frag"), "https://h/p");
}

TEST(Http, StatusText) {
  EXPECT_EQ(http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(299), "299");
}

TEST(Http, RecordsRequestAndReadsReply) {
  LoopbackServer server;
  server.enqueue(Reply::with(201, "made", {{"X-Thing", "a"}}));
  http::Request req;
  req.method = "POST";
  req.url = server.base_url() + "/v1/x";
  req.headers = {{"authorization", "Bearer k"}, {"x-nimbo-purpose", "p"}, {"content-type", "application/json"}};
  req.body = R"({"a":1})";
  req.timeout = 5s;
  auto out = http::send(req);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 201);
  EXPECT_EQ(out->body, "made");
  EXPECT_EQ(out->header("x-thing"), "a");
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/x");
  EXPECT_EQ(recorded[0].body, R"({"a":1})");
  auto names = recorded[0].header_names();
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("authorization"), at("x-nimbo-purpose"));
  EXPECT_LT(at("x-nimbo-purpose"), at("content-type"));
  EXPECT_EQ(std::find(names.begin(), names.end(), "expect"), names.end());
}

TEST(Http, TimeoutOnStall) {
  LoopbackServer server;
  server.enqueue(Reply::stream(200).piece("data: x\n").stall());
  http::Request req;
  req.url = server.base_url() + "/s";
  req.timeout = 300ms;
  auto out = http::send(req);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is_timeout());
  EXPECT_FALSE(out.error().is_connect_or_transit());
}

TEST(Http, StopTakesEffectDuringStall) {
  LoopbackServer server;
  server.enqueue(Reply::stream(200).piece("data: first\n").stall());
  std::atomic<bool> stop{false};
  std::atomic<bool> got_first{false};
  std::string seen;
  http::Request req;
  req.url = server.base_url() + "/s";
  req.timeout = 60s;
  req.on_data = [&](std::string_view piece) {
    seen += piece;
    got_first = true;
    return true;
  };
  req.should_stop = [&] { return stop.load(); };
  // The stop comes while the server sends nothing more.
  std::thread stopper([&] {
    server.wait_for_stall();
    while (!got_first) std::this_thread::yield();
    stop = true;
  });
  auto out = http::send(req);
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, http::Error::Kind::Stopped);
  EXPECT_EQ(seen, "data: first\n");
}

TEST(Http, ResetIsTransitAndRefusedPortIsConnect) {
  LoopbackServer server;
  server.enqueue(Reply::stream(200).piece("partial").reset());
  http::Request req;
  req.url = server.base_url() + "/r";
  req.timeout = 5s;
  auto out = http::send(req);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, http::Error::Kind::Transit) << out.error().message;

  int closed_port;
  {
    LoopbackServer gone;
    closed_port = gone.port();
  }
  req.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  out = http::send(req);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, http::Error::Kind::Connect) << out.error().message;
}

TEST(Http, StreamedPiecesArriveInOrderAndHeadComesFirst) {
  LoopbackServer server;
  server.enqueue(Reply::stream(200).piece("one ", 10ms).piece("two ", 10ms).piece("three", 10ms));
  std::vector<std::string> pieces;
  int head_status = 0;
  http::Request req;
  req.url = server.base_url() + "/s";
  req.timeout = 5s;
  req.on_head = [&](int status, const http::Headers&) {
    head_status = status;
    EXPECT_TRUE(pieces.empty());
    return true;
  };
  req.on_data = [&](std::string_view p) {
    pieces.emplace_back(p);
    return true;
  };
  auto out = http::send(req);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(head_status, 200);
  std::string joined;
  for (auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "one two three");
  EXPECT_TRUE(out->body.empty());
}

TEST(Http, AKeptBodyEndsAtItsBound) {
  const std::string mib(size_t{1} << 20, 'x');
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
  };
  Case cases[] = {
      {"a body of just the bound", Reply::with(200, mib), true},
      {"one byte more", Reply::with(200, mib + "x"), false},
      // A reply that would go on for ever fails at the bound, not when time
      // runs out.
      {"an endless reply", Reply::stream(200).piece(mib).piece(mib).stall(), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server;
    server.enqueue(c.reply);
    http::Request req;
    req.url = server.base_url() + "/big";
    req.timeout = 60s;
    req.max_body = mib.size();
    auto out = http::send(req);
    EXPECT_EQ(out.has_value(), c.ok);
    if (out) EXPECT_EQ(out->body.size(), mib.size());
    else EXPECT_EQ(out.error().message, "the reply was larger than 1 MB");
  }
}

TEST(Http, ClientReusesItsConnection) {
  LoopbackServer server;
  server.enqueue(Reply::with(200, "a"));
  server.enqueue(Reply::with(200, "b"));
  http::Client client(http::ClientOptions{.timeout = 5s, .pool_idle = 300s, .tcp_keepalive = 30s});
  http::Request req;
  req.url = server.base_url() + "/x";
  auto a = client.send(req);
  auto b = client.send(req);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body + b->body, "ab");
  EXPECT_EQ(server.connection_count(), 1u);
}

namespace {

// The proxy settings of one test, the ones there before put back after it.
class ProxyEnv {
 public:
  ProxyEnv() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ProxyEnv() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace

TEST(Http, RequestsToThisMachineNeverGoThroughTheUsersProxy) {
  LoopbackServer proxy;
  proxy.set_fallback(Reply::with(502, "from the proxy"));
  LoopbackServer target;
  target.set_fallback(Reply::with(200, "direct"));
  ProxyEnv env;
  env.set("http_proxy", proxy.base_url());
  env.set("https_proxy", proxy.base_url());
  env.set("no_proxy", "intranet.quillet.example");
  http::Client client(http::ClientOptions{.timeout = 5s});
  auto request = [](std::string url) {
    http::Request req;
    req.url = std::move(url);
    req.headers = {{"authorization", "Bearer local-secret"}};
    req.timeout = 5s;
    return req;
  };

  const std::string port = std::to_string(target.port());
  for (const std::string& url : {target.base_url() + "/a", "http://localhost:" + port + "/b"}) {
    // Both the one-shot request and a pooled client's.
    auto one = http::send(request(url));
    auto pooled = client.send(request(url));
    ASSERT_TRUE(one && pooled) << url;
    EXPECT_EQ(one->body, "direct") << url;
    EXPECT_EQ(pooled->body, "direct") << url;
  }
  // Nothing listens on ::1 here, so this fails, but not by way of the proxy.
  (void)http::send(request("http://[::1]:" + port + "/c"));
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(target.request_count(), 4u);

  // Other hosts keep the user's proxy, and the user's own exceptions still
  // hold. Neither host exists, so both requests fail.
  EXPECT_FALSE(http::send(request("https://api.quillet.example/v1")));
  auto quick = request("https://intranet.quillet.example/");
  quick.timeout = 2s;
  EXPECT_FALSE(http::send(quick));
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "api.quillet.example:443");
}

namespace {
std::vector<egress::Pending> drain_egress() {
  std::vector<egress::Pending> out;
  egress::flush_with([&](const egress::Pending& p) { out.push_back(p); }, [](int64_t) {});
  return out;
}
}  // namespace

// One row for each request that reached a server, as its caller described
// it or, undescribed, naming only the method and the host with its port;
// nothing for a request that never left.
TEST(Http, EveryRequestSentLeavesOneEgressRow) {
  LoopbackServer server;
  server.set_fallback(Reply::with(200, "ok"));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  int closed_port;
  {
    LoopbackServer gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    std::string url;
    std::optional<http::Egress> described;
    // Expected row: none when purpose is empty.
    std::string purpose, label, destination, kind, body;
    double seconds = 0;
  };
  const Case cases[] = {
      {"described text", server.base_url() + "/v1/line/sync",
       http::Egress{.purpose = "line_sync", .destination = "Nimbo's server", .body = "## Notes\nthe plan"},
       "line_sync", "Copying your memory to the cloud", "Nimbo's server", "text", "## Notes\nthe plan"},
      {"own key", server.base_url() + "/v1/embeddings",
       http::Egress{.purpose = "embedding", .destination = "openai", .via_backend = false, .body = "a\n---\nb"},
       "embedding", "Indexing for search", "OpenAI, with your own key", "text", "a\n---\nb"},
      {"audio", server.base_url() + "/v1/audio",
       http::Egress{.purpose = "transcribe", .destination = "openai", .body = "A recording sent to be written down.",
                    .seconds = 2.5},
       "transcribe", "Transcribing a recording", "OpenAI", "audio", "A recording sent to be written down.", 2.5},
      {"audio of no length", server.base_url() + "/v1/audio",
       http::Egress{.purpose = "transcribe", .destination = "openai", .body = "x", .seconds = 0.0}, "", "", "", "",
       ""},
      {"undescribed", server.base_url() + "/v1/secret/path?token=abc123#frag", std::nullopt, "web_request",
       "A request to another service", host, "text",
       "A GET request to " + host + ". What it carried is not shown here."},
      {"refused address", "http://example.com/", std::nullopt, "", "", "", "", ""},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/", std::nullopt, "", "", "", "", ""},
  };
  drain_egress();
  for (const auto& c : cases) {
    http::Request req;
    req.url = c.url;
    req.headers = {{"authorization", "Bearer sk-never-logged"}};
    req.egress = c.described;
    req.timeout = 5s;
    (void)http::send(req);
    auto rows = drain_egress();
    if (c.purpose.empty()) {
      EXPECT_TRUE(rows.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].purpose, c.purpose) << c.name;
    EXPECT_EQ(egress::purpose_label(rows[0].purpose), c.label) << c.name;
    EXPECT_EQ(rows[0].destination, c.destination) << c.name;
    EXPECT_EQ(rows[0].kind, c.kind) << c.name;
    EXPECT_EQ(rows[0].body, c.body) << c.name;
    EXPECT_EQ(rows[0].seconds, c.seconds) << c.name;
    for (const char* hidden : {"sk-never-logged", "abc123", "/v1/secret"})
      EXPECT_EQ(rows[0].body.find(hidden), std::string::npos) << c.name << ": " << hidden;
  }

  // A client's pooled connection records each request once, retries
  // included: two sends, two rows.
  http::Client client;
  http::Request req;
  req.url = server.base_url() + "/twice";
  req.egress = http::Egress{.purpose = "backend", .destination = "Nimbo's server", .body = "A GET request."};
  ASSERT_TRUE(client.send(req));
  ASSERT_TRUE(client.send(req));
  EXPECT_EQ(drain_egress().size(), 2u);
}
