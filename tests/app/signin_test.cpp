// Sign-in through the loopback return address, and the session refresh,
// against real sockets and a scripted back end.
#include "app/signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "core/clock.h"
#include "core/oauth.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

// Sends one request line from the given loopback address and returns the
// whole answer.
std::string visit(uint16_t port, const std::string& target, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return "bind failed";
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(SignIn, RepliesAreDecodedFromTheQuery) {
  struct Case {
    const char* target;
    const char* token;
    const char* email;
    const char* name;
  } cases[] = {
      {"/cb/s?token=t1&email=a%40b.c&name=Ann+Lee", "t1", "a@b.c", "Ann Lee"},
      {"/cb/s?token=t1&name=Ann%20Lee", "t1", "", "Ann Lee"},
      {"/cb/s?token=a%2Bb", "a+b", "", ""},
      {"/cb/s?token=abc%4", "abc%4", "", ""},
      {"/cb/s?token=ab%zz", "ab%zz", "", ""},
      {"/cb/s?token=first&token=second", "second", "", ""},
      {"/cb/s?token=", "", "", ""},
      {"/cb/s", "", "", ""},
      {"/cb/s?token&email=x", "", "x", ""},
      {"/cb/s?name=%FF", "", "", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto r = signin::reply_from_target(c.target);
    EXPECT_EQ(r.token, c.token) << c.target;
    EXPECT_EQ(r.email, c.email) << c.target;
    EXPECT_EQ(r.name, c.name) << c.target;
  }
}

TEST(SignIn, AWrongPathIsRefusedAndTheRightOneSignsIn) {
  auto l = google_auth::Listener::bind_loopback();
  ASSERT_TRUE(l);
  const uint16_t port = l->port();
  auto waited = std::async(std::launch::async, [&] { return signin::wait_for_callback(std::move(*l), "abc123"); });
  std::string refused = visit(port, "/cb/wrong?token=evil");
  EXPECT_NE(refused.find("<h1>Refused.</h1>"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Content-Length"), std::string::npos);
  std::string good = visit(port, "/cb/abc123?token=T&email=A%40B.com&name=Ann", "127.0.0.2");
  auto got = waited.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->token, "T");
  EXPECT_EQ(got->email, "A@B.com");
  EXPECT_EQ(got->name, "Ann");
  EXPECT_EQ(good, "HTTP/1.1 303 See Other\r\nLocation: " + endpoints::signed_in_page() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(SignIn, NoTokenEndsTheWaitWithAPage) {
  auto l = google_auth::Listener::bind_loopback();
  ASSERT_TRUE(l);
  const uint16_t port = l->port();
  auto waited = std::async(std::launch::async, [&] { return signin::wait_for_callback(std::move(*l), "s"); });
  std::string page = visit(port, "/cb/s?token=&email=a@b.c");
  auto got = waited.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the browser came back without a token");
  EXPECT_NE(page.find("<h1>Something went wrong.</h1><p>Try signing in again from Nimbo.</p>"), std::string::npos);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"));
}

TEST(SignIn, GivesUpAfterFiveMinutesOnTheClock) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  vclock::set_sleeper([&](int64_t ms) { clock.advance_ms(ms); });
  auto l = google_auth::Listener::bind_loopback();
  ASSERT_TRUE(l);
  auto got = signin::wait_for_callback(std::move(*l), "s");
  vclock::set_sleeper({});
  vclock::install(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the sign-in took too long -- try again");
}

TEST(SignIn, TheStartFollowsTheProxyAddressButTheLandingPageDoesNot) {
  struct Case {
    const char* env;
    std::string base;
  } cases[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"  http://127.0.0.1:9  ", "http://127.0.0.1:9"},
      {"   ", endpoints::get().maker_site},
      {nullptr, endpoints::get().maker_site},
  };
  for (const auto& c : cases) {
    if (c.env) ::setenv("NIMBO_PROXY_URL", c.env, 1);
    else ::unsetenv("NIMBO_PROXY_URL");
    EXPECT_EQ(signin::auth_base(), c.base) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(endpoints::signed_in_page(), endpoints::get().maker_site + "/signed-in");
  }
  ::unsetenv("NIMBO_PROXY_URL");
  EXPECT_EQ(signin::return_address(5555, "ab"), "http://127.0.0.1:5555/cb/ab");
}

struct RefreshBench : ::testing::Test {
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  std::unique_ptr<storage::Storage> db;
  void SetUp() override {
    db = std::make_unique<storage::Storage>(storage::Storage::open_at(home.root() / "r.db", storage_test::test_key()));
    ::setenv("NIMBO_PROXY_URL", (server.base_url() + "/").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NIMBO_PROXY_URL");
    backend::set_session_token(std::nullopt);
  }
};

TEST_F(RefreshBench, TheAnswerDecidesTheSession) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> token_after;
    const char* stored_after;
  } cases[] = {
      {401, "", std::nullopt, ""},
      {403, R"({"token":"ignored"})", std::nullopt, ""},
      {500, R"({"token":"new"})", "new", "new"},
      {200, R"({"token":"fresh"})", "fresh", "fresh"},
      {500, "oops", "old", "old"},
      {200, R"({"token":5})", "old", "old"},
  };
  for (const auto& c : cases) {
    db->set_string_setting("proxy_session_token", "old");
    db->set_string_setting("proxy_session_email", "A@b.c");
    backend::set_session_token("old");
    server.enqueue(testsupport::Reply::with(c.status, c.body));
    signin::refresh(*db);
    EXPECT_EQ(backend::session_token(), c.token_after) << c.status << " " << c.body;
    EXPECT_EQ(db->get_string_setting("proxy_session_token").value_or("?"), c.stored_after) << c.status;
    EXPECT_EQ(db->get_string_setting("proxy_session_email").value_or("?"), "A@b.c");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/auth/refresh");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer old");
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(RefreshBench, SignedOutSendsNothing) {
  signin::refresh(*db);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
