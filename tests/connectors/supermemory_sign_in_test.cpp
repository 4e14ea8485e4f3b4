// The remote-memory sign-in against the loopback stand-in: the browser's
// redirect, the registration, the token exchange, the account that gets
// the copy, and disconnecting.
#include "supermemory_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/oauth.h"
#include "platform/url_opener.h"
#include "storage/remote_memory/remote_memory.h"
#include "support/recording_app.h"

namespace supermemory_test {
namespace {

// Sends one raw request to the port and reads the whole answer.
std::string hit(uint16_t port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  std::string raw = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(fd);
  return got;
}

TEST(SupermemoryWait, RedirectsAreJudgedInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> targets;  // the last one ends the wait
    std::optional<std::string> code;
    std::string error;
  };
  const Case cases[] = {
      {"icon request first", {"/favicon.ico", "/", "/supermemory", "/supermemory?code=c1&state=S"}, "c1", ""},
      {"state twice: the second counts", {"/supermemory?state=x&state=S&code=c2"}, "c2", ""},
      {"error beats a code", {"/supermemory?state=S&error=access_denied&code=c"}, std::nullopt,
       "You chose not to connect. Nothing was shared."},
      {"other error", {"/supermemory?state=S&error=server_error"}, std::nullopt, "Supermemory said no."},
      {"a wrong state with an error is a mismatch", {"/supermemory?state=T&error=access_denied"}, std::nullopt,
       "the reply from Supermemory didn't match this request"},
      {"an empty state is a mismatch", {"/favicon.ico", "/supermemory?state=&code=c"}, std::nullopt,
       "the reply from Supermemory didn't match this request"},
      {"no state is a mismatch", {"/supermemory?code=c"}, std::nullopt,
       "the reply from Supermemory didn't match this request"},
      {"code without =", {"/supermemory?state=S&code"}, std::nullopt, "Supermemory's reply was incomplete"},
  };
  for (const auto& c : cases) {
    auto listener = google_auth::Listener::bind_loopback();
    ASSERT_TRUE(listener);
    const uint16_t port = listener->port();
    auto waiting = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
      return supermemory::wait_for_reply(std::move(l), "S");
    });
    std::vector<std::string> answers;
    for (const auto& t : c.targets) answers.push_back(hit(port, t));
    auto got = waiting.get();
    for (size_t i = 0; i + 1 < answers.size(); ++i)
      EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 404 Not Found") || answers[i].find("Not connected") != std::string::npos)
          << c.what << ": " << c.targets[i];
    EXPECT_TRUE(answers.back().starts_with("HTTP/1.1 200 OK")) << c.what;
    if (c.code) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, *c.code);
      EXPECT_NE(answers.back().find("Back to Quillet\u2026"), std::string::npos);
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      EXPECT_NE(answers.back().find("Not connected"), std::string::npos) << c.what;
    }
  }
}

TEST(SupermemoryWait, ReplyPageEscapesOnlyAmpersandAndLessThan) {
  auto page = supermemory::reply_page("A & B", "1 < 2 > 0");
  EXPECT_NE(page.find(">A &amp; B</h2>"), std::string::npos);
  EXPECT_NE(page.find(">1 &lt; 2 > 0</p>"), std::string::npos);
  EXPECT_TRUE(page.starts_with("<!doctype html><meta charset=utf-8><title>Quillet</title>"));
}

// The user's browser: follows the consent page's redirect to the listener.
void agreeing_browser() {
  url_opener::set_opener([](const std::string& url) -> Result<void> {
    std::thread([url] {
      http::Request r;
      r.url = url;
      r.timeout = std::chrono::seconds(10);
      auto consent = http::send(std::move(r));
      if (!consent) return;
      auto to = consent->header("location");
      if (!to) return;
      http::Request back;
      back.url = *to;
      back.timeout = std::chrono::seconds(10);
      (void)http::send(std::move(back));
    }).detach();
    return {};
  });
}

class SupermemorySignIn : public SupermemoryTest {
 protected:
  SupermemorySignIn() { agreeing_browser(); }
  ~SupermemorySignIn() override { url_opener::set_opener({}); }
  testsupport::RecordingApp app{db};
};

TEST_F(SupermemorySignIn, ConnectStoresTheAccountsLogin) {
  fake.state({{"expires_in", -5}});
  auto label = supermemory::connect_flow(db);
  ASSERT_TRUE(label) << label.error();
  auto stored = supermemory::load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "ann@example.com");
  EXPECT_EQ(stored->permission, "write");
  EXPECT_EQ(stored->scope, "full");
  // A negative lifetime: already expired, so the next call refreshes.
  EXPECT_EQ(stored->expires_at, kT0 - 5'000);
  EXPECT_EQ(supermemory::CONNECTED.load(), 1);

  auto reg = fake.requests_to("/api/auth/oauth2/register");
  ASSERT_EQ(reg.size(), 1u);
  const std::string body = reg[0]["body"];
  EXPECT_TRUE(body.starts_with(R"({"client_name":"Quillet","client_uri":)")) << body;
  EXPECT_NE(body.find(R"("scope":"openid profile email offline_access","token_endpoint_auth_method":"none"})"),
            std::string::npos);
  auto tokens = fake.requests_to("/api/auth/oauth2/token");
  ASSERT_EQ(tokens.size(), 1u);
  const std::string form = tokens[0]["body"];
  EXPECT_TRUE(form.starts_with("grant_type=authorization_code&code=code-")) << form;
  EXPECT_NE(form.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_NE(form.find("%2Fsupermemory&client_id=" + stored->client_id + "&code_verifier="), std::string::npos);
  EXPECT_TRUE(form.ends_with("&resource=" + line::url_encode(fake.base() + "/mcp")));
  auto auth = fake.requests_to("/api/auth/oauth2/authorize");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0]["query"]["prompt"], "consent");
  EXPECT_EQ(auth[0]["query"]["scope"], "openid profile email offline_access");
}

TEST_F(SupermemorySignIn, RefusedSignInsStoreNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"no refresh token", [this] { fake.state({{"send_refresh", false}}); },
       "Supermemory didn't send a login back. Try connecting again."},
      {"registration with a number id",
       [this] { fake.script("/api/auth/oauth2/register", {{201, R"({"client_id":5})"}}); },
       "Supermemory said 201 Created to the registration"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto got = supermemory::connect_flow(db);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    EXPECT_FALSE(supermemory::load()) << c.what;
    fake.state({{"send_refresh", true}});
  }
}

TEST_F(SupermemorySignIn, ANewAccountGetsEveryItemAgain) {
  storage::mark_supermemory_pushed(db, "nimbo_note_1", "h1", 1);
  // Records without a login (it was dropped by a pass): unconfirmed.
  ASSERT_TRUE(supermemory::connect_flow(db));
  EXPECT_EQ(storage::supermemory_pushed(db).at("nimbo_note_1"), "unconfirmed");

  // The same account again keeps what it confirmed.
  storage::mark_supermemory_pushed(db, "nimbo_note_1", "h1", 2);
  ASSERT_TRUE(supermemory::connect_flow(db));
  EXPECT_EQ(storage::supermemory_pushed(db).at("nimbo_note_1"), "h1");

  // Another e-mail: unconfirmed.
  fake.state({{"who", {{"email", "bob@example.com"}, {"scope", {{"permission", "write"}, {"type", "full"}}}}}});
  ASSERT_TRUE(supermemory::connect_flow(db));
  EXPECT_EQ(storage::supermemory_pushed(db).at("nimbo_note_1"), "unconfirmed");
  EXPECT_EQ(supermemory::load()->email, "bob@example.com");
}

TEST_F(SupermemorySignIn, ASecondAccountReceivesEveryItem) {
  std::vector<supermemory::CopyItem> items = {{std::nullopt, "nimbo_note_1", "one", "note"},
                                              {std::nullopt, "nimbo_note_2", "two", "note"}};
  auto first = supermemory::connect_flow(db);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(supermemory::write_copy(db, *first, items, supermemory::LOGIN_GENERATION.load()));

  // Bob's account has none of Ann's documents.
  fake.state({{"who", {{"email", "bob@example.com"}, {"scope", {{"permission", "write"}, {"type", "full"}}}}},
              {"copy", json::object()}});
  auto second = supermemory::connect_flow(db);
  ASSERT_TRUE(second) << second.error();
  fake.reset();
  auto n = supermemory::write_copy(db, *second, items, supermemory::LOGIN_GENERATION.load());
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  std::vector<std::string> posted;
  for (const auto& r : fake.requests_to("/ns/quillet/document"))
    posted.push_back(json::parse(r["body"].get<std::string>())["id"]);
  EXPECT_EQ(posted, (std::vector<std::string>{"nimbo_note_1", "nimbo_note_2"}));
  for (const auto& item : items)
    EXPECT_EQ(storage::supermemory_pushed(db).at(item.id), supermemory::copy_hash(item.content));
}

TEST_F(SupermemorySignIn, ConnectCommandBringsTheAppForwardEitherWay) {
  fake.script("/api/auth/oauth2/register", {{500, "{}"}});
  auto failed = supermemory::connect(app, db);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Supermemory didn't answer properly just now. Nimbo will try again.");
  EXPECT_EQ(app.shown, std::vector<std::string>{"main"});
  EXPECT_EQ(app.taken_events(),
            (std::vector<std::string>{R"(navigate "today")", R"(navigate "settings:supermemory")"}));
}

TEST_F(SupermemorySignIn, CopySwitchNeedsWrite) {
  EXPECT_TRUE(supermemory::set_copy(app, db, false));
  EXPECT_EQ(supermemory::set_copy(app, db, true).error(), "You connected with Read only, so Nimbo cannot save there.");
  sign_in(3'600'000, "read");
  EXPECT_FALSE(supermemory::set_copy(app, db, true));
  EXPECT_FALSE(supermemory::copy_on(db));
}

TEST_F(SupermemorySignIn, DisconnectRevokesAndClearsTheLink) {
  sign_in();
  storage::mark_supermemory_pushed(db, "nimbo_note_1", "h1", 1);
  for (const char* k : {"supermemory_profile", "supermemory_last_sync", "supermemory_trouble"})
    db.set_string_setting(k, "x");
  db.set_string_setting("supermemory_copy", "on");
  supermemory::disconnect(app, db);
  auto revoke = fake.requests_to("/api/auth/oauth2/revoke");
  ASSERT_EQ(revoke.size(), 1u);
  EXPECT_EQ(revoke[0]["body"], "token=rt-1&token_type_hint=refresh_token&client_id=client-1");
  EXPECT_FALSE(supermemory::load());
  EXPECT_FALSE(supermemory::connected());
  EXPECT_TRUE(storage::supermemory_pushed(db).empty());
  EXPECT_EQ(db.get_string_setting("supermemory_copy"), "off");
  EXPECT_EQ(db.get_string_setting("profile_generated_at"), "0");
  for (const char* k : {"supermemory_profile", "supermemory_last_sync", "supermemory_trouble"})
    EXPECT_EQ(db.get_string_setting(k), "") << k;
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"supermemory-synced"});

  // With the service down the local disconnect still completes.
  sign_in();
  endpoints::Table t = endpoints::get();
  t.supermemory_oauth = "http://127.0.0.1:9";
  endpoints::set(t);
  supermemory::disconnect(app, db);
  EXPECT_FALSE(supermemory::load());
}

}  // namespace
}  // namespace supermemory_test
