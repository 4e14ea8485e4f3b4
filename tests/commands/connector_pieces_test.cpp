// The small pieces connectors are built from, as tables: the sign-in hints
// of a www-authenticate header, form bodies, random tokens, query values,
// replies picked out of JSON and event-stream bodies, tool-call answers,
// tool entries, the loopback wait for the browser, and the stored records.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "connectors/client.h"
#include "connectors/sign_in.h"
#include "commands/connectors.h"
#include "core/clock.h"
#include "platform/keychain.h"
#include "core/uuid.h"
#include "tests/commands/command_fixture.h"

namespace {

using jsonx::json;
using std::optional;
using std::string;

TEST(ConnectorHints, ResourceMetadataAndScope) {
  struct Case {
    const char* header;
    optional<string> metadata;
    optional<string> scope;
  };
  const Case cases[] = {
      {R"(Bearer resource_metadata="https://a.example/prm", scope="read write")", "https://a.example/prm",
       "read write"},
      {R"(Bearer resource_metadata=https://a.example/prm, error="invalid_token")", "https://a.example/prm",
       std::nullopt},
      {R"(Bearer resource_metadata=https://a.example/prm scope="x")", "https://a.example/prm", "x"},
      {R"(Bearer resource_metadata=, scope="one")", std::nullopt, "one"},
      {R"(Bearer resource_metadata="")", std::nullopt, std::nullopt},
      {R"(Bearer scope="unclosed)", std::nullopt, std::nullopt},
      {R"(Bearer scope=" ")", std::nullopt, std::nullopt},
      {R"(Bearer scope="")", std::nullopt, std::nullopt},
      {R"(Bearer scope=bare)", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectors::resource_metadata_in(c.header), c.metadata) << c.header;
    EXPECT_EQ(connectors::scope_in(c.header), c.scope) << c.header;
  }
}

TEST(ConnectorHints, FormQueryAndTokens) {
  EXPECT_EQ(connectors::form({{"grant_type", "refresh_token"},
                              {"refresh_token", "r/1+2 3"},
                              {"client_id", "c*-._~"},
                              {"client_secret", ""}}),
            "grant_type=refresh_token&refresh_token=r%2F1%2B2+3&client_id=c*-._%7E");
  EXPECT_EQ(connectors::form({{"a", ""}, {"b", ""}}), "");
  EXPECT_EQ(connectors::form({{"k", "é&="}}), "k=%C3%A9%26%3D");

  struct Q {
    const char* url;
    const char* key;
    optional<string> value;
  };
  const Q queries[] = {
      {"http://127.0.0.1/cb?code=a%2Fb%2Bc+d&state=s", "code", "a/b+c d"},
      {"http://127.0.0.1/cb?state=s&code=1&code=2", "code", "1"},
      {"http://127.0.0.1/cb?codex=1", "code", std::nullopt},
      {"http://127.0.0.1/cb", "code", std::nullopt},
      {"http://127.0.0.1/cb?code=&state=s", "code", ""},
      {"http://127.0.0.1/cb?co%64e=z#frag", "code", "z"},
  };
  for (const auto& q : queries) EXPECT_EQ(connectors::query_value(q.url, q.key), q.value) << q.url;

  std::set<string> seen;
  for (int i = 0; i < 200; ++i) {
    const string t = connectors::random_token();
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), string::npos)
        << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);

  EXPECT_EQ(connectors::join_url("https://a.example/t/mcp", "/.well-known/x/t/mcp"),
            "https://a.example/.well-known/x/t/mcp");
  EXPECT_EQ(connectors::join_url("https://a.example/t/mcp", "https://b.example/prm"), "https://b.example/prm");
  EXPECT_EQ(connectors::join_url("not an address", "/x"), "");
}

TEST(ConnectorReplies, TheReplyForTheRequestId) {
  struct Case {
    const char* name;
    string body;
    optional<json> reply;
  };
  const json one = {{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"ok", true}}}};
  const Case cases[] = {
      {"plain object", one.dump(), one},
      {"with blanks around", "\n  " + one.dump() + "\r\n", one},
      {"another id", R"({"jsonrpc":"2.0","id":8,"result":{}})", std::nullopt},
      {"id as text", R"({"jsonrpc":"2.0","id":"7","result":{}})", std::nullopt},
      {"neither result nor error", R"({"jsonrpc":"2.0","id":7})", std::nullopt},
      {"error counts", R"({"jsonrpc":"2.0","id":7,"error":{"code":1}})",
       json::parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":1}})")},
      {"notification first in an array",
       R"([{"jsonrpc":"2.0","method":"notifications/progress"},{"jsonrpc":"2.0","id":6,"result":1},)" + one.dump() +
           "]",
       one},
      {"event stream after a notification and another reply",
       "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\r\n\r\n"
       "data: {\"jsonrpc\":\"2.0\",\"id\":\"7\",\"result\":0}\n\ndata: not json\n\n"
       "data:" +
           one.dump() + "\r\n\r\n",
       one},
      {"event stream without it", "data: {\"jsonrpc\":\"2.0\",\"id\":3,\"result\":0}\n\n", std::nullopt},
      // A JSON body is never read as an event stream.
      {"JSON text that is no reply", R"("data: {\"id\":7,\"result\":1}")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(connectors::reply_for(c.body, 7), c.reply) << c.name;
}

TEST(ConnectorReplies, AnswerText) {
  struct Case {
    const char* result;
    string text;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"type":"resource","text":"b"}]})",
       "a\nb"},
      {R"({"content":[],"structuredContent":{"n":1}})", R"({"n":1})"},
      {R"({"content":[{"text":"kept"}],"structuredContent":{"n":1}})", "kept"},
      {R"({"content":[{"text":"no such issue"}],"isError":true})",
       "The service said this did not work: no such issue"},
      {R"({"content":[{"text":"x"}],"isError":"true"})", "x"},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(connectors::answer_text(json::parse(c.result)), c.text) << c.result;
  const string long_text(13000, 'w');
  EXPECT_EQ(connectors::answer_text({{"content", {{{"text", long_text}}}}}).size(), 12000u);
  // Characters, not bytes.
  string accents;
  for (int i = 0; i < 12005; ++i) accents += "é";
  EXPECT_EQ(connectors::answer_text({{"content", {{{"text", accents}}}}}).size(), 24000u);
}

TEST(ConnectorReplies, ToolEntries) {
  struct Case {
    const char* entry;
    const char* title;
    std::vector<string> takes;
    bool read_only;
  };
  const Case cases[] = {
      {R"({"name":"search_issues","inputSchema":{"type":"object","properties":{"query":{},"limit":{}},)"
       R"("required":["query"]},"annotations":{"readOnlyHint":true}})",
       "Search issues",
       {"limit", "query*"},
       true},
      {R"({"name":"get-page.v2","title":"  "})", "Get page v2", {}, false},
      {R"({"name":"x","title":"Own title","annotations":{"title":"Annotated"}})", "Annotated", {}, false},
      {R"({"name":"x","title":"Own title","annotations":{"title":7}})", "X", {}, false},
      {R"({"name":"_émile_","annotations":{"readOnlyHint":"yes"}})", "Émile", {}, false},
      {R"({"name":"ßx"})", "SSx", {}, false},
      {R"({"name":"t","title":" Kept as given "})", " Kept as given ", {}, false},
      {R"({"name":"t","inputSchema":{"properties":{"b":{},"B":{},"a":{}},"required":["a",1,"zz"]}})",
       "T",
       {"B", "a*", "b"},
       false},
  };
  for (const auto& c : cases) {
    auto t = connectors::tool_from(json::parse(c.entry));
    ASSERT_TRUE(t) << c.entry;
    EXPECT_EQ(t->title, c.title) << c.entry;
    EXPECT_EQ(t->takes, c.takes) << c.entry;
    EXPECT_EQ(t->read_only, c.read_only) << c.entry;
  }
  EXPECT_FALSE(connectors::tool_from(json::parse(R"({"title":"no name"})")));
  EXPECT_FALSE(connectors::tool_from(json::parse(R"({"name":5})")));

  // Long texts are cut; a description's white space folds to single blanks;
  // every parameter is kept in byte order, a required one last among many
  // included.
  json entry = {{"name", string(70, 'n')}, {"description", "  two\t\twords \n" + string(300, 'd')}};
  for (char c = 'a'; c <= 't'; ++c) entry["inputSchema"]["properties"][string(1, c)] = json::object();
  entry["inputSchema"]["required"] = {"t"};
  auto t = connectors::tool_from(entry);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "N" + string(59, 'n'));
  EXPECT_EQ(t->about, "two words " + string(230, 'd'));
  ASSERT_EQ(t->takes.size(), 20u);
  EXPECT_EQ(t->takes.front(), "a");
  EXPECT_EQ(t->takes.back(), "t*");
}

// A client of the loopback listener: one request, the whole answer.
string visit(uint16_t port, const string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "<no connection>";
  }
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

string get(const string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

constexpr const char* kDone = "You are signed in. You can close this tab and go back to Quillet.";
constexpr const char* kNotDone = "That did not finish. Go back to Quillet and press Connect again.";
constexpr const char* kUnfinished = "The sign-in did not finish. Press Connect to try again.";

TEST(ConnectorWait, TheBrowserComesBack) {
  struct Case {
    const char* name;
    std::vector<string> requests;  // the last one ends the wait
    std::vector<const char*> pages;
    Result<string> outcome;
  };
  const Case cases[] = {
      {"an icon request first, then the code",
       {get("/favicon.ico"), get("/callback?code=c%2F1%2B2&state=S")},
       {kNotDone, kDone},
       string("c/1+2")},
      // A code with a wrong or missing state ends the wait at once.
      {"a wrong state", {get("/callback?code=abc&state=T")}, {kNotDone}, Result<string>(fail("{}", kUnfinished))},
      {"no state", {get("/callback?code=abc")}, {kNotDone}, Result<string>(fail("{}", kUnfinished))},
      {"an empty state", {get("/callback?code=abc&state=")}, {kNotDone}, Result<string>(fail("{}", kUnfinished))},
      {"an error without a code and garbage keep it going",
       {get("/callback?error=access_denied&state=S"), "\x01\x02 garbage\r\n\r\n", get("/any/path?state=S&code=z")},
       {kNotDone, kNotDone, kDone},
       string("z")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connectors::listen_loopback(0);
    ASSERT_GE(fd, 0);
    const uint16_t port = connectors::listener_port(fd);
    auto waited = std::async(std::launch::async, [fd] { return connectors::wait_for_code(fd, "S"); });
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const string answer = visit(port, c.requests[i]);
      const string page = string("<!doctype html><meta charset=\"utf-8\"><title>Quillet</title><body style=\"font:16px "
                                 "-apple-system,system-ui,sans-serif;padding:48px;color:#0d0d0d\">") +
                          c.pages[i] + "</body>";
      EXPECT_EQ(answer, fmt::format("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: "
                                    "{}\r\nconnection: close\r\n\r\n{}",
                                    page.size(), page));
    }
    EXPECT_EQ(waited.get(), c.outcome);
    // The listener is closed once the wait ends.
    EXPECT_EQ(visit(port, get("/late?code=x&state=S")), "<no connection>");
  }
}

TEST(ConnectorWait, GivesUpAfterFiveMinutes) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  const int fd = connectors::listen_loopback(0);
  ASSERT_GE(fd, 0);
  const uint16_t port = connectors::listener_port(fd);
  auto waited = std::async(std::launch::async, [fd] { return connectors::wait_for_code(fd, "S"); });
  EXPECT_EQ(visit(port, get("/favicon.ico")).find(kNotDone) != string::npos, true);
  clock.advance_ms(300'000);
  EXPECT_EQ(waited.get(), Result<string>(fail("The sign-in was not finished in time. Press Connect to try again.")));
  vclock::install(nullptr);
}

struct RecordsFixture : command_test::CommandFixture {};

TEST_F(RecordsFixture, PutReplacesInPlaceAndRepairsADamagedList) {
  db->set_string_setting("connectors", "not json");
  EXPECT_TRUE(connectors::list(*db).empty());
  connectors::Connector a{"a", "A", "https://a.example", false, {}, {}, ""};
  auto l = connectors::put(*db, a);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(db->get_string_setting("connectors").value(),
            R"([{"id":"a","name":"A","url":"https://a.example","connected":false,"tools":[],"perms":{},)"
            R"("client_id":""}])");
  connectors::Connector b{"b", "B", "https://b.example", true, {}, {}, "own"};
  connectors::put(*db, b);
  a.connected = true;
  a.tools.push_back({"t", "T", "about", true, {"q*"}});
  l = connectors::put(*db, a);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].id, "a");
  EXPECT_EQ(l[1].client_id, "own");
  auto read = connectors::list(*db);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].connected);
  ASSERT_EQ(read[0].tools.size(), 1u);
  EXPECT_EQ(read[0].tools[0].takes, std::vector<string>{"q*"});
  // A stored tool without takes reads with none.
  db->set_string_setting("connectors", R"([{"id":"a","name":"A","url":"u","connected":true,)"
                                       R"("tools":[{"name":"t","title":"T","about":"","read_only":false}]}])");
  ASSERT_EQ(connectors::list(*db).at(0).tools.size(), 1u);
  EXPECT_TRUE(connectors::list(*db)[0].tools[0].takes.empty());
}

TEST(ConnectorSecrets, KeptInTheKeyringOnly) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  const string id = "t" + uuid::v4();
  EXPECT_EQ(connectors::secrets(id).access, "");
  connectors::Secrets s{"acc", "ref", 1'700'000'000, "https://a.example/token", "cid", "sec"};
  ASSERT_TRUE(connectors::save_secrets(id, s));
  EXPECT_EQ(keychain::get_item("connector-" + id).value(),
            R"({"access":"acc","refresh":"ref","expires_at":1700000000,"token_endpoint":"https://a.example/token",)"
            R"("client_id":"cid","client_secret":"sec"})");
  auto back = connectors::secrets(id);
  EXPECT_EQ(back.refresh, "ref");
  EXPECT_EQ(back.expires_at, 1'700'000'000);
  EXPECT_EQ(back.client_secret, "sec");
  // Missing keys read as empty; text that is not JSON reads as no secrets.
  ASSERT_TRUE(keychain::set_item("connector-" + id, R"({"client_secret":"only"})"));
  EXPECT_EQ(connectors::secrets(id).client_secret, "only");
  EXPECT_EQ(connectors::secrets(id).expires_at, 0);
  ASSERT_TRUE(keychain::set_item("connector-" + id, "access=acc"));
  EXPECT_EQ(connectors::secrets(id).access, "");
  (void)keychain::delete_item("connector-" + id);
}

}  // namespace
