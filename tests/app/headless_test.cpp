// The real program started headless in a throwaway HOME: start-up order,
// its worker threads, the loopback transport and its refusals, the orderly
// exit.
#include <gtest/gtest.h>

#include "app/handoff.h"
#include "platform/keychain.h"
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

struct Headless : ::testing::Test {
  std::unique_ptr<testsupport::TempHome> home;
  testsupport::LoopbackServer backend;
  std::unique_ptr<Child> child;
  uint16_t port = 0;
  std::string token;

  fs::path data() const { return home->root() / ".local/share/Quillet"; }

  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    home = std::make_unique<testsupport::TempHome>();
    child = std::make_unique<Child>(std::vector<std::string>{"--headless"}, backend_env(backend));
    port = static_cast<uint16_t>(std::stoi(child->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child->wait_for(R"(\+\d+ ms setup ends)");
    std::ifstream in(data() / "headless.token");
    std::getline(in, token);
  }

  std::vector<std::pair<std::string, std::string>> auth(std::vector<std::pair<std::string, std::string>> more = {}) {
    more.emplace_back("Authorization", "Bearer " + token);
    return more;
  }
  Response invoke(const std::string& name, const std::string& body = "{}") {
    return request(port, http::verb::post, "/invoke/" + name, auth({{"Content-Type", "application/json"}}), body);
  }
};

TEST_F(Headless, StartsInOrderWithItsWorkerPool) {
  std::string out = child->output();
  const char* order[] = {"[startup] +", "run() entered", "opening the database", "database open",
                         "main page at", "setup begins (the window cannot paint until it ends)", "setup ends"};
  size_t at = 0;
  for (const char* step : order) {
    size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in:\n" << out;
    at = found;
  }
  EXPECT_EQ(out.find(token), std::string::npos) << "the token must never be printed";

  EXPECT_EQ(settled_worker_count(child->pid()), 24);

  // startup.log holds one line per mark.
  std::string log = testsupport::slurp(home->root() / ".local/state/Quillet/startup.log");
  EXPECT_NE(log.find("run() entered"), std::string::npos);
  EXPECT_NE(log.find("setup ends"), std::string::npos);
}

TEST_F(Headless, CommandsRoundTripAndEventsReachSubscribers) {
  Response presets = invoke("list_persona_presets");
  ASSERT_EQ(presets.status, 200) << presets.body;
  json p = json::parse(presets.body);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0][0], "brief");
  EXPECT_EQ(p[2][1], "Detailed");

  Response missing = invoke("open_meeting_prep_in_main", "{}");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(json::parse(missing.body),
            "invalid args `taskId` for command `open_meeting_prep_in_main`: command open_meeting_prep_in_main "
            "missing required key taskId");
  Response unknown = invoke("no_such_command");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(json::parse(unknown.body), "Command no_such_command not found");

  // A subscriber on the event stream hears the events of a call.
  EventStream events(port, token);

  Response r = invoke("open_meeting_prep_in_main", R"({"taskId": "t-42"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  const std::string& got = events.read_until("t-42");
  EXPECT_NE(got.find("event: navigate\ndata: \"meetings\"\n\n"), std::string::npos) << got;
  EXPECT_NE(got.find("event: open-meeting-prep\ndata: \"t-42\"\n\n"), std::string::npos) << got;
}

TEST_F(Headless, RefusesRequestsThatAreNotOurs) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const Case cases[] = {
      {"no token", {{"Content-Type", "application/json"}}, 401},
      {"wrong token", {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + wrong}}, 401},
      {"short token", {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.substr(1)}}, 401},
      {"foreign origin", auth({{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}}), 403},
      {"other port origin",
       auth({{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}), 403},
      {"rebound host", auth({{"Content-Type", "application/json"}, {"Host", "evil.example:" + std::to_string(port)}}),
       421},
      {"form body", auth({{"Content-Type", "text/plain"}}), 415},
      {"own origin", auth({{"Content-Type", "application/json"}, {"Origin", "http://" + host}}), 200},
  };
  for (const auto& c : cases) {
    Response r = request(port, http::verb::post, "/invoke/list_persona_presets", c.headers, "{}");
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  Response big = request(port, http::verb::post, "/invoke/list_persona_presets",
                         auth({{"Content-Type", "application/json"}}), std::string(2 << 20, ' '));
  EXPECT_EQ(big.status, 413);
  // A call that carries a file's bytes is read past that, up to its own limit:
  // 2 MiB of zeros reach the command (which finds no picture in them).
  const auto file_call = [&](size_t b64) {
    return request(port, http::verb::post, "/invoke/read_attachment", auth({{"Content-Type", "application/json"}}),
                   R"({"name":"shot.png","bytesB64":")" + std::string(b64, 'A') + R"("})");
  };
  Response file = file_call(2 << 20);
  EXPECT_EQ(file.status, 422);
  EXPECT_NE(file.body.find("Nimbo could not read shot.png"), std::string::npos) << file.body;
  EXPECT_EQ(file_call(25 << 20).status, 413);
  EXPECT_EQ(request(port, http::verb::get, "/index.html", {}).status, 401);

  // The entry page trades a token in its address for a strict cookie.
  Response entry = request(port, http::verb::get, "/?token=" + token, {});
  EXPECT_EQ(entry.status, 303);
  EXPECT_EQ(entry.header("Location"), "/");
  std::string cookie = entry.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  Response page = request(port, http::verb::get, "/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("bridge.js"), std::string::npos);
  // The icon a browser asks for by itself beside the page.
  Response icon = request(port, http::verb::get, "/favicon.ico", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("Content-Type"), "image/x-icon");
  EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(request(port, http::verb::get, "/?token=" + wrong, {}).status, 401);
  // A browser still holding the cookie of an earlier run gets in with this
  // run's address; an old address beside this run's cookie leaves the page
  // as the cookie opens it.
  EXPECT_EQ(request(port, http::verb::get, "/?token=" + token, {{"Cookie", "quillet_token=" + wrong}}).status, 303);
  EXPECT_EQ(request(port, http::verb::get, "/?token=" + wrong, {{"Cookie", cookie.substr(0, cookie.find(';'))}}).status,
            200);
  EXPECT_EQ(request(port, http::verb::get, "/?token=" + wrong, {{"Cookie", "quillet_token=" + wrong}}).status, 401);
}

TEST_F(Headless, TokenFileIsPrivateAndGoesAwayOnTerm) {
  struct stat st{};
  ASSERT_EQ(lstat((data() / "headless.token").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(child->stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(data() / "headless.token"));
  EXPECT_NE(child->output().find("SIGTERM received"), std::string::npos);
}

TEST_F(Headless, QuitCommandEndsWithZero) {
  invoke("quit_app");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_NE(child->output().find("[dock] quit from the menu bar"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "headless.token"));
}

}  // namespace

namespace {

using namespace testapp;

TEST(HeadlessRestart, DeletingTheDataFolderRestartsFresh) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(\+\d+ ms setup ends)");
  fs::path data = home.root() / ".local/share/Quillet";
  ASSERT_TRUE(fs::exists(data / "vellory.db"));
  size_t before = child.output().size();
  fs::remove_all(data);
  child.wait_for(R"(\[app\] the data folder was deleted -- restarting fresh)", 60s, before);
  child.wait_for(R"(run\(\) entered[\s\S]*setup ends)", 60s, before);
  EXPECT_TRUE(fs::exists(data / "vellory.db"));
  EXPECT_TRUE(fs::exists(data / "headless.token"));
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

TEST(HeadlessRestart, HandoffSignsInAndIsRemoved) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  fs::path data = home.root() / ".local/share/Quillet";
  ASSERT_TRUE(keychain::set_item(accounts::kHandoffItem, R"({"token":"secret-token-1","email":"ann@example.com","given":"Ann"})"));
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string out = child.output();
  EXPECT_NE(out.find("[accounts] signed in as ann@example.com in its own data folder"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-token-1"), std::string::npos);
  EXPECT_NE(out.find("[reasoning] hosted backend: true"), std::string::npos);
  EXPECT_FALSE(keychain::get_item(accounts::kHandoffItem));
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

}  // namespace
