// The pure helpers: encodings and PKCE, query values, the answer page, the
// Gmail message reader, the endpoint override file, and the loopback waits
// of the two sign-ins (state first, 8 KiB lines, the deadline).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/clock.h"
#include "google/calendly.h"
#include "google/gmail.h"
#include "google/google_auth.h"
#include "google/google_sync.h"
#include "core/oauth.h"
#include "models/endpoints.h"

namespace {

using json = nlohmann::json;

TEST(OauthHelpers, EncodingVectors) {
  EXPECT_EQ(google_sync::url_encode("a b/\xc3\xa9"), "a%20b%2F%C3%A9");
  EXPECT_EQ(google_sync::url_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(google_sync::url_encode(""), "");
  EXPECT_EQ(google_auth::b64url_encode(""), "");
  EXPECT_EQ(google_auth::b64url_encode("\xff"), "_w");
  EXPECT_EQ(google_auth::b64url_encode("\xfb\xff"), "-_8");
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"_w==", "\xff"}, {"_w", "\xff"}, {"/w", "\xff"}, {"a", std::nullopt},
               {"ab*c", std::nullopt}, {"_\nw", "\xff"}, {"", ""}, {"==", ""}};
  for (const auto& c : cases) EXPECT_EQ(google_auth::b64url_decode(c.in), c.out) << c.in;
  // RFC 7636 appendix B.
  EXPECT_EQ(google_auth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto [verifier, challenge] = google_auth::pkce();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(challenge, google_auth::pkce_challenge(verifier));
  EXPECT_EQ(google_auth::random_state().size(), 22u);
  struct Q {
    const char* in;
    const char* out;
  } q[] = {{"a+b%2Fc", "a b/c"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%C3%A9", "\xc3\xa9"}, {"%FF", "\xef\xbf\xbd"},
           {"%4", "%4"}};
  for (const auto& c : q) EXPECT_EQ(google_auth::query_decode(c.in), c.out) << c.in;
  EXPECT_FALSE(google_auth::same_secret("", ""));
  EXPECT_TRUE(google_auth::same_secret("abc", "abc"));
  EXPECT_FALSE(google_auth::same_secret("abc", "abd"));
}

TEST(OauthHelpers, AnswerPageCountsBytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  google_auth::send_html(sv[0], "\xc3\xa9");
  close(sv[0]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(sv[1], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(sv[1]);
  EXPECT_NE(got.find("Content-Length: 2\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n\xc3\xa9"));
  EXPECT_EQ(calendly::reply_page("a<b&c", "x").find("a&lt;b&amp;c") != std::string::npos, true);
}

TEST(OauthHelpers, ScopesMapToApps) {
  const std::string prefix = endpoints::get().google_scope_prefix;
  google_auth::Tokens t;
  t.scope = "openid email profile";
  for (const char* s : {"gmail.readonly", "gmail.compose", "calendar.calendarlist.readonly", "calendar.events",
                        "contacts.readonly", "contacts.other.readonly", "drive.readonly", "drive.file"})
    t.scope += " " + prefix + s;
  for (const char* app : {"gmail", "calendar", "contacts", "drive"}) EXPECT_TRUE(google_sync::app_enabled(t, app)) << app;
  EXPECT_FALSE(google_sync::app_enabled(t, "tasks"));
  EXPECT_FALSE(google_sync::app_enabled(google_auth::Tokens{}, "gmail"));
}

TEST(OauthHelpers, TokenRecordsAreStrict) {
  EXPECT_TRUE(google_auth::from_json(R"({"access_token":"a","refresh_token":"r","expires_at":1,"scope":"","email":"e","x":1})"));
  EXPECT_FALSE(google_auth::from_json(R"({"access_token":"a","refresh_token":"r","expires_at":1,"scope":""})"));
  EXPECT_FALSE(google_auth::from_json(
      R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":1,"scope":"","email":"e"})"));
  google_auth::Tokens t{"a", "r", 5, "s", "e"};
  EXPECT_EQ(google_auth::to_json(t), R"({"access_token":"a","refresh_token":"r","expires_at":5,"scope":"s","email":"e"})");
  EXPECT_FALSE(calendly::from_json(
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"client_id":"c","user_uri":"u","email":"e","name":"n","name":"m"})"));
  EXPECT_FALSE(calendly::from_json(R"({"access_token":"a","refresh_token":"r","expires_at":1,"client_id":"c","user_uri":"u","email":"e"})"));
  EXPECT_TRUE(calendly::from_json(
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"client_id":"c","user_uri":"u","email":"e","name":"n","z":0})"));
}

// ---- Gmail messages ----

std::string b64(std::string_view s) { return google_auth::b64url_encode(s); }

json message(json payload, json labels = json::array(), json headers = json::array()) {
  payload["headers"] = headers;
  return {{"id", "m1"}, {"threadId", "t1"}, {"labelIds", labels}, {"internalDate", "1700000000000"},
          {"snippet", "snip &#39;x&#39;"}, {"payload", payload}};
}

TEST(GmailParse, MessageFixtures) {
  const json alt = {{"mimeType", "multipart/alternative"},
                    {"parts", {{{"mimeType", "text/plain"}, {"body", {{"data", b64("plain body")}}}},
                               {{"mimeType", "text/html"}, {"body", {{"data", b64("<p>html</p>")}}}}}}};
  const json blank_plain = {{"mimeType", "multipart/alternative"},
                            {"parts", {{{"mimeType", "text/plain"}, {"body", {{"data", b64("   ")}}}},
                                       {{"mimeType", "text/html"}, {"body", {{"data", b64("<p>one</p><p>two</p>")}}}}}}};
  const json none = {{"mimeType", "multipart/mixed"}};
  const json quoted = {{"mimeType", "text/plain"},
                       {"body", {{"data", b64("Hi\r\n> old\r\nthere\r\nOn Mon, Ann wrote:\r\nolder")}}}};
  const json from_early = {{"mimeType", "text/plain"}, {"body", {{"data", b64("a\nFrom: x\nb\nc\nFrom: y\nd")}}}};
  struct Case {
    const char* name;
    json payload;
    std::string body;
  } cases[] = {{"plain wins", alt, "plain body"},
               {"blank plain gives html", blank_plain, "one\n\ntwo"},
               {"snippet unchanged", none, "snip &#39;x&#39;"},
               {"quoted history cut", quoted, "Hi\nthere"},
               {"From: cuts after three lines", from_early, "a\nFrom: x\nb\nc"}};
  for (const auto& c : cases) {
    auto m = google_sync::parse_mail(message(c.payload), "");
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->body, c.body) << c.name;
  }
  auto long_body = google_sync::parse_mail(
      message({{"mimeType", "text/plain"}, {"body", {{"data", b64(std::string(10000, 'x'))}}}}), "");
  EXPECT_EQ(long_body->body.size(), 6000u);
  const json headers = {{{"name", "from"}, {"value", "\"Doe, Ann\" <Ann.Doe@Example.COM>"}},
                        {{"name", "Subject"}, {"value", "  "}}};
  auto sent = google_sync::parse_mail(message(none, {"SENT"}, headers), "other@example.com");
  EXPECT_TRUE(sent->from_me);
  EXPECT_EQ(sent->sender_name, "Doe, Ann");
  EXPECT_EQ(sent->sender_address, "ann.doe@example.com");
  EXPECT_EQ(sent->subject, "(no subject)");
  EXPECT_EQ(sent->time, 1700000000000);
  auto mine = google_sync::parse_mail(message(none, json::array(), headers), "ANN.doe@example.com");
  EXPECT_TRUE(mine->from_me);
  EXPECT_FALSE(google_sync::parse_mail({{"id", "x"}}, ""));
  EXPECT_EQ(google_sync::parse_address("bob@x.org"), std::make_pair(std::string(), std::string("bob@x.org")));
}

TEST(GmailParse, HtmlToText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"plain & simple? no: plain text", "plain & simple? no: plain text"},
               {"a<br />b", "a\nb"},
               {"a<br/>b", "ab"},
               {"<style>p{}</style>after", "after"},
               {"&lt;b&gt; &amp;lt;", "<b> <"},
               {"<p>x</p>\n\n\n<p>y</p>", "x\n\ny"},
               {"no tags at all", "no tags at all"}};
  for (const auto& c : cases) EXPECT_EQ(google_sync::html_to_text(c.in), c.out) << c.in;
}

// ---- Endpoints ----

TEST(Endpoints, OverrideFileTakesOnlyLoopbackAddresses) {
  struct Case {
    const char* text;
    bool taken;
  } cases[] = {{R"({"google_api":"http://127.0.0.1:9/"})", true},
               {R"({"calendly_api":"https://[::1]:8443","maker_site":"http://localhost:1"})", true},
               {R"({"google_api":"https://www.example.com"})", false},
               {R"({"google_api":"http://127.0.0.1.example.com"})", false},
               {R"({"google_api":"http://user@127.0.0.1"})", false},
               {R"({"google_api":"ftp://127.0.0.1"})", false},
               {R"({"google_scope_prefix":"http://127.0.0.1/"})", false},
               {R"({"google_api":"http://127.0.0.1","google_api":"http://127.0.0.1"})", false},
               {R"([1])", false}};
  for (const auto& c : cases) {
    auto t = endpoints::apply_override_file({}, c.text);
    EXPECT_EQ(t.has_value(), c.taken) << c.text;
  }
  auto t = endpoints::apply_override_file({}, R"({"google_api":"http://127.0.0.1:9/"})");
  EXPECT_EQ(t->google_api, "http://127.0.0.1:9");
  EXPECT_EQ(t->google_oauth, endpoints::Table{}.google_oauth);
}

// ---- Loopback waits ----

// Sends raw text to the port and reads the whole answer.
std::string hit(uint16_t port, const std::string& raw) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  (void)send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(fd);
  return got;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// The first reply with a query ends the wait, so a sign-in that cannot
// finish says so at once; only this sign-in's state hands over a code.
TEST(LoopbackWait, GoogleEndsTheWaitOnTheFirstReply) {
  const std::string mismatch = "the reply from Google didn't match this request";
  struct Case {
    std::vector<std::string> requests;  // sent in order; the last ends the wait
    std::string error;                  // empty: success
    std::string earlier = "";           // found in every earlier answer
  } cases[] = {
      {{get("/favicon.ico"), get("/?state=S1&code=c&scope=s")}, "", "HTTP/1.1 404"},
      {{get("/?state=bad&code=x")}, mismatch},
      {{get("/?state=&code=x")}, mismatch},
      {{get("/?code=x")}, mismatch},
      {{get("/?state=S1")}, mismatch},
      {{get("/?state=bad&error=access_denied")}, "You chose not to connect. Nothing was shared."},
      {{get("/?state=S1&error=access_denied&code=c")}, "You chose not to connect. Nothing was shared."},
      {{get("/?state=S1&error=server_error")}, "Google said no."},
      {{get("/?state=S1&error=&code=c")}, ""},
      {{get("/?state=x&state=S1&code=c")}, ""},
      {{"GET /?" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", get("/?state=S1&code=c")}, ""},
  };
  for (const auto& c : cases) {
    auto l = google_auth::Listener::bind_loopback();
    ASSERT_TRUE(l);
    const uint16_t port = l->port();
    auto waited = std::async(std::launch::async, [l = std::move(*l)]() mutable {
      return google_auth::wait_for_code(std::move(l), "S1");
    });
    std::vector<std::string> answers;
    for (const auto& r : c.requests) answers.push_back(hit(port, r));
    auto got = waited.get();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->first, "c");
      EXPECT_NE(answers.back().find("Google apps connected"), std::string::npos);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      EXPECT_NE(answers.back().find("Not connected"), std::string::npos);
    }
    for (size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_NE(answers[i].find(c.earlier), std::string::npos) << answers[i];
  }
}

TEST(LoopbackWait, CalendlyJudgesStateThenErrorThenFields) {
  struct Case {
    std::string target;
    std::string error;
  } cases[] = {{"/calendly?state=S1&code=c&client_id=k", ""},
               {"/calendly?state=S1&code=c&client_id=k&error=x", "Calendly said no."},
               {"/calendly?state=S1&error=access_denied", "You chose not to connect. Nothing was shared."},
               {"/calendly?state=S1&code=c&client_id=", "Calendly's reply was incomplete"},
               // A reply without this sign-in's state ends the wait at once.
               {"/calendly?state=no&error=access_denied", "the reply from Calendly didn't match this request"},
               {"/calendly?", "the reply from Calendly didn't match this request"},
               {"/calendly?state=&code=c&client_id=k", "the reply from Calendly didn't match this request"}};
  for (const auto& c : cases) {
    auto l = google_auth::Listener::bind_loopback();
    ASSERT_TRUE(l);
    const uint16_t port = l->port();
    auto waited = std::async(std::launch::async, [l = std::move(*l)]() mutable {
      return calendly::wait_for_reply(std::move(l), "S1");
    });
    EXPECT_TRUE(hit(port, get("/calendly")).starts_with("HTTP/1.1 404"));
    hit(port, get(c.target));
    auto got = waited.get();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ((*got)[1], "k");
      EXPECT_EQ((*got)[2], "");
    } else {
      ASSERT_FALSE(got) << c.target;
      EXPECT_EQ(got.error(), c.error) << c.target;
    }
  }
}

TEST(LoopbackWait, GivesUpAfterFiveMinutesOnTheClock) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  int polls = 0;
  google_sync::set_sleeper([&](int64_t ms) {
    ++polls;
    EXPECT_EQ(ms, 150);
    clock.advance_ms(ms);
  });
  auto l = google_auth::Listener::bind_loopback();
  ASSERT_TRUE(l);
  auto got = google_auth::wait_for_code(std::move(*l), "S1");
  google_sync::set_sleeper({});
  vclock::install(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Google didn't answer within five minutes. Try connecting again.");
  EXPECT_EQ(polls, 2001);  // 300 s of 150 ms polls, the deadline checked before each accept
}

// A clock that moves a second every time it is read: each step of the wait
// costs a second, whatever the machine's speed.
class SteppingClock final : public vclock::Clock {
 public:
  int64_t now_ms() const override { return 1'700'000'000'000; }
  int64_t mono_ns() const override { return mono_ += 1'000'000'000; }

 private:
  mutable std::atomic<int64_t> mono_{0};
};

// A local process that sends its request line in pieces must not hold the
// wait past the ten seconds a connection gets: the line is read in 512-byte
// pieces, so a long one takes more steps than the budget while a short one
// fits in the first.
TEST(LoopbackWait, AConnectionGetsTenSecondsForItsWholeLine) {
  struct Case {
    std::string line;
    std::string error;  // empty: the code is taken
  } cases[] = {
      {"GET /?state=S1&code=c HTTP/1.1\r\n", ""},
      {"GET /?state=S1&code=c&pad=" + std::string(7000, 'a') + " HTTP/1.1\r\n",
       "Google didn't answer within five minutes. Try connecting again."},
  };
  for (const auto& c : cases) {
    SteppingClock clock;
    vclock::install(&clock);
    google_sync::set_sleeper([](int64_t) {});
    auto l = google_auth::Listener::bind_loopback();
    ASSERT_TRUE(l);
    // Sent before the wait starts, so the whole line is already there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(send(fd, c.line.data(), c.line.size(), MSG_NOSIGNAL), ssize_t(c.line.size()));
    auto got = google_auth::wait_for_code(std::move(*l), "S1");
    close(fd);
    google_sync::set_sleeper({});
    vclock::install(nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->first, "c");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(GoogleDriver, QuickPassUntilSixHundredSeconds) {
  const int64_t s = 1'000'000'000;
  EXPECT_FALSE(google_sync::quick_cycle(std::nullopt, 10 * s));
  EXPECT_TRUE(google_sync::quick_cycle(0, 599 * s));
  EXPECT_TRUE(google_sync::quick_cycle(0, 600 * s - 1));
  EXPECT_FALSE(google_sync::quick_cycle(0, 600 * s));
}

}  // namespace
