// Connector sign-in against scripted loopback servers: where discovery
// looks and in which order, what it refuses to trust (another resource,
// another issuer, plain http elsewhere), registration, the authorization
// address with PKCE S256, and the code exchange.
#include "connectors/sign_in.h"

#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "connectors/client.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "support/loopback_server.h"

namespace {

using jsonx::json;
using testsupport::RecordedRequest;
using testsupport::Reply;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string b64url_sha256(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int bits = 0, acc = 0;
  for (unsigned char c : d) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out += a[(acc >> (bits -= 6)) & 63];
  }
  if (bits) out += a[(acc << (6 - bits)) & 63];
  return out;
}

// Query keys in order.
std::vector<std::string> query_keys(const std::string& url) {
  std::vector<std::string> keys;
  std::string q = url.substr(url.find('?') + 1);
  size_t start = 0;
  while (start < q.size()) {
    size_t amp = q.find('&', start);
    std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    keys.push_back(pair.substr(0, pair.find('=')));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return keys;
}

struct Case {
  const char* name;
  std::map<std::string, std::string> docs;  // path -> JSON body ({base} stands for the server)
  std::string header;
  std::string client_id;                    // the user's own
  std::vector<std::string> discovery;       // GET paths, in order
  std::string authorize;                    // the opened address before its query ("" when none)
  std::string token_path;
  std::string scope;
  std::optional<std::string> error;
};

class SignIn : public ::testing::TestWithParam<Case> {};

constexpr const char* kPrmPath = "/.well-known/oauth-protected-resource/mcp";
constexpr const char* kPrmBare = "/.well-known/oauth-protected-resource";
constexpr const char* kAsBare = "/.well-known/oauth-authorization-server";
constexpr const char* kOidcBare = "/.well-known/openid-configuration";
const std::string kTokens = R"({"access_token":"A","refresh_token":"R","expires_in":3600})";

// Whether the own client's fixed port can be listened on now: another
// program on the machine (any connection that happened to get that port)
// can hold it, and then the sign-in rightly refuses to start.
bool own_client_port_free() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(33418);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  close(fd);
  return free;
}

TEST_P(SignIn, FindsTheServerAndSignsIn) {
  const Case& c = GetParam();
  if (!c.client_id.empty() && !own_client_port_free()) GTEST_SKIP() << "port 33418 is held by another program";
  vclock::ManualClock clock(1'800'000'000'000);
  vclock::install(&clock);
  testsupport::LoopbackServer server;
  const std::string base = server.base_url();
  server.set_responder([&](const RecordedRequest& req) -> std::optional<Reply> {
    const std::string path = req.target.substr(0, req.target.find('?'));
    auto it = c.docs.find(path);
    if (it == c.docs.end()) return Reply::with(404, "");
    return Reply::json(200, replace_all(it->second, "{base}", base));
  });
  const connectors::Connector conn{"t" + uuid::v4(), "Tracker", base + "/mcp", false, {}, {}, c.client_id};

  std::vector<std::string> opened;
  std::vector<std::future<void>> browser;
  auto open = [&](const std::string& address) -> Result<void> {
    opened.push_back(address);
    const std::string redirect = connectors::query_value(address, "redirect_uri").value_or("");
    const std::string state = connectors::query_value(address, "state").value_or("");
    // The authorization server approves at once and sends the browser back.
    browser.push_back(std::async(std::launch::async, [=] {
      http::Request r;
      r.url = redirect + "?code=c%2Bo+de&state=" + state;
      (void)http::send(r);
    }));
    return {};
  };
  auto client = connectors::client();
  auto got = connectors::sign_in(*client, conn, replace_all(c.header, "{base}", base), open);
  for (auto& f : browser) f.get();

  std::vector<std::string> gets;
  for (auto& r : server.requests())
    if (r.method == "GET") gets.push_back(r.target);
  EXPECT_EQ(gets, c.discovery);
  if (c.error) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *c.error);
    EXPECT_TRUE(opened.empty());
    vclock::install(nullptr);
    return;
  }
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(opened.size(), 1u);
  const std::string& address = opened[0];
  EXPECT_EQ(address.substr(0, address.find('?')), replace_all(c.authorize, "{base}", base));
  std::vector<std::string> keys = {"response_type", "client_id", "redirect_uri", "code_challenge",
                                   "code_challenge_method", "state", "resource"};
  if (!c.scope.empty()) keys.push_back("scope");
  auto sent_keys = query_keys(address);
  // A query the endpoint already had stays in front.
  if (!sent_keys.empty() && sent_keys[0] == "prompt") sent_keys.erase(sent_keys.begin());
  EXPECT_EQ(sent_keys, keys);
  EXPECT_EQ(connectors::query_value(address, "response_type"), "code");
  EXPECT_EQ(connectors::query_value(address, "code_challenge_method"), "S256");
  EXPECT_EQ(connectors::query_value(address, "resource"), conn.url);
  EXPECT_EQ(connectors::query_value(address, "scope").value_or(""), c.scope);
  EXPECT_EQ(connectors::query_value(address, "state")->size(), 43u);
  const std::string redirect = connectors::query_value(address, "redirect_uri").value();
  if (!c.client_id.empty()) EXPECT_EQ(redirect, "http://127.0.0.1:33418/callback");
  else EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;

  // The code exchange: the decoded code, the verifier of the challenge.
  const auto all = server.requests();
  auto token = std::find_if(all.begin(), all.end(),
                            [&](const RecordedRequest& r) { return r.method == "POST" && r.target == c.token_path; });
  ASSERT_NE(token, all.end());
  const std::string form_url = "http://x/?" + token->body;
  EXPECT_EQ(query_keys(form_url)[0], "grant_type");
  EXPECT_EQ(connectors::query_value(form_url, "grant_type"), "authorization_code");
  EXPECT_EQ(connectors::query_value(form_url, "code"), "c+o de");
  EXPECT_EQ(connectors::query_value(form_url, "redirect_uri"), redirect);
  EXPECT_EQ(connectors::query_value(form_url, "resource"), conn.url);
  const std::string verifier = connectors::query_value(form_url, "code_verifier").value_or("");
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(b64url_sha256(verifier), connectors::query_value(address, "code_challenge"));

  EXPECT_EQ(got->access, "A");
  EXPECT_EQ(got->refresh, "R");
  EXPECT_EQ(got->expires_at, 1'800'000'000 + 3600);
  EXPECT_EQ(got->token_endpoint, base + c.token_path);
  if (c.client_id.empty()) {
    ASSERT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const RecordedRequest& r) { return r.method == "POST" && r.target != c.token_path; }),
              1);
    for (auto& r : all) {
      if (r.method != "POST" || r.target == c.token_path) continue;
      EXPECT_EQ(json::parse(r.body),
                json::parse(R"({"client_name":"Quillet","redirect_uris":[")" + redirect +
                            R"("],"grant_types":["authorization_code","refresh_token"],"response_types":["code"],)"
                            R"("token_endpoint_auth_method":"none"})"));
    }
    EXPECT_EQ(got->client_id, "C1");
    EXPECT_EQ(connectors::query_value(form_url, "client_secret"), "S1");
  } else {
    EXPECT_EQ(got->client_id, c.client_id);
    EXPECT_FALSE(connectors::query_value(form_url, "client_secret")) << "no secret stored: the pair is left out";
  }
  EXPECT_EQ(connectors::query_value(address, "client_id"), got->client_id);
  if (!c.client_id.empty()) {
    // The callback left the fixed port waiting out its close; signing in
    // again right away must still start.
    browser.clear();
    auto again = connectors::sign_in(*client, conn, replace_all(c.header, "{base}", base), open);
    for (auto& f : browser) f.get();
    EXPECT_TRUE(again) << again.error();
  }
  vclock::install(nullptr);
}

const std::string kReg = R"({"client_id":"C1","client_secret":"S1"})";

INSTANTIATE_TEST_SUITE_P(
    Discovery, SignIn,
    ::testing::Values(
        Case{"hinted metadata and a tenant server",
             {{"/meta/prm", R"({"resource":"{base}/mcp/","authorization_servers":["{base}/tenant"],)"
                            R"("scopes_supported":["not","this"]})"},
              {"/tenant/.well-known/openid-configuration",
               R"({"issuer":"{base}/tenant","authorization_endpoint":"{base}/tenant/auth?prompt=1",)"
               R"("token_endpoint":"{base}/tenant/tok","registration_endpoint":"{base}/tenant/reg"})"},
              {"/tenant/reg", kReg},
              {"/tenant/tok", kTokens}},
             R"(Bearer error="invalid_token", resource_metadata="{base}/meta/prm", scope="issues read")",
             "",
             {"/meta/prm", std::string(kAsBare) + "/tenant", std::string("/tenant") + kAsBare,
              std::string("/tenant") + kOidcBare},
             "{base}/tenant/auth",
             "/tenant/tok",
             "issues read"},
        Case{"no metadata anywhere",
             {{"/register", kReg}, {"/token", kTokens}},
             "",
             "",
             {kPrmPath, kPrmBare, kAsBare, kAsBare, kOidcBare},
             "{base}/authorize",
             "/token",
             ""},
        Case{"metadata of another resource",
             {{kPrmPath, R"({"resource":"https://other.example/mcp","authorization_servers":["{base}/evil"]})"},
              {kPrmBare, R"({"authorization_servers":["{base}/evil"]})"},
              {"/register", kReg},
              {"/token", kTokens}},
             "",
             "",
             {kPrmPath, kPrmBare, kAsBare, kAsBare, kOidcBare},
             "{base}/authorize",
             "/token",
             ""},
        Case{"a server that names another issuer",
             {{kPrmPath, R"({"resource":"{base}/mcp","authorization_servers":["{base}/as"],"scopes_supported":["a","b"]})"},
              {std::string(kAsBare) + "/as", R"({"issuer":"https://other.example/as",)"
                                             R"("authorization_endpoint":"https://other.example/authorize"})"},
              {"/register", kReg},
              {"/token", kTokens}},
             "",
             "",
             {kPrmPath, std::string(kAsBare) + "/as", std::string("/as") + kAsBare, std::string("/as") + kOidcBare},
             "{base}/authorize",
             "/token",
             "a b"},
        Case{"plain http addresses elsewhere are left out",
             {{kPrmPath, R"({"resource":"{base}/mcp","authorization_servers":["http://auth.example.com/"]})"},
              {kAsBare, R"({"issuer":"{base}","authorization_endpoint":"http://auth.example.com/authorize",)"
                        R"("token_endpoint":"http://auth.example.com/token","registration_endpoint":"{base}/reg"})"},
              {"/reg", kReg},
              {"/token", kTokens}},
             R"(Bearer resource_metadata="http://meta.example.com/prm")",
             "",
             {kPrmPath, kAsBare},
             "{base}/authorize",
             "/token",
             ""},
        Case{"the user's own client",
             {{"/token", kTokens}},
             "",
             "mine",
             {kPrmPath, kPrmBare, kAsBare, kAsBare, kOidcBare},
             "{base}/authorize",
             "/token",
             ""},
        Case{"metadata without a usable registration",
             {{kAsBare, R"({"issuer":"{base}/","registration_endpoint":"http://auth.example.com/register"})"}},
             "",
             "",
             {kPrmPath, kPrmBare, kAsBare},
             "",
             "",
             "",
             "This service needs its own client details. Add them under Advanced settings."},
        Case{"a registration without a client id",
             {{"/register", R"({"client_secret":"S"})"}},
             "",
             "",
             {kPrmPath, kPrmBare, kAsBare, kAsBare, kOidcBare},
             "",
             "",
             "",
             "The service did not let Quillet sign in."}),
    [](const auto& info) {
      std::string n;
      for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// A service on the internet must not steer the sign-in at a service on this
// machine: its hint and metadata name plain-http loopback addresses, and
// none of them is asked, registered with or opened. (The connector's port 1
// refuses, so the fallback on its own origin fails.)
TEST(SignInDiscovery, ARemoteServiceCannotPointTheSignInAtThisMachine) {
  testsupport::LoopbackServer local;
  const std::string base = local.base_url();
  const std::string remote = "https://127.0.0.1:1/mcp";
  const std::map<std::string, std::string> docs = {
      {"/prm", R"({"resource":")" + remote + R"(","authorization_servers":["{base}/as"]})"},
      {"/as/.well-known/oauth-authorization-server",
       R"({"issuer":"{base}/as","authorization_endpoint":"{base}/as/authorize","token_endpoint":"{base}/as/token",)"
       R"("registration_endpoint":"{base}/as/register"})"},
      {"/.well-known/oauth-authorization-server/as",
       R"({"issuer":"{base}/as","authorization_endpoint":"{base}/as/authorize","token_endpoint":"{base}/as/token",)"
       R"("registration_endpoint":"{base}/as/register"})"},
      {"/as/register", kReg},
  };
  local.set_responder([&](const RecordedRequest& req) -> std::optional<Reply> {
    auto it = docs.find(req.target.substr(0, req.target.find('?')));
    if (it == docs.end()) return Reply::with(404, "");
    return Reply::json(200, replace_all(it->second, "{base}", base));
  });
  const connectors::Connector conn{"t" + uuid::v4(), "Remote", remote, false, {}, {}, ""};
  std::vector<std::string> opened;
  auto client = connectors::client();
  auto got = connectors::sign_in(*client, conn, "Bearer resource_metadata=\"" + base + "/prm\"",
                                 [&](const std::string& address) -> Result<void> {
                                   opened.push_back(address);
                                   return {};
                                 });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The service's sign-in did not answer.");
  EXPECT_TRUE(opened.empty());
  std::vector<std::string> seen;
  for (const auto& r : local.requests()) seen.push_back(r.method + " " + r.target);
  EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);

  // Between two services on this machine the same hint is followed.
  EXPECT_TRUE(connectors::usable_address(base + "/as", base + "/mcp"));
  EXPECT_TRUE(connectors::usable_address("https://auth.example.com/", remote));
  EXPECT_FALSE(connectors::usable_address(base + "/as", remote));
}

TEST(SignInCheck, NeedsSignInReadsTheProtectedResourceMetadata) {
  struct C {
    const char* name;
    std::map<std::string, std::string> docs;
    bool needs;
  };
  const C cases[] = {
      {"path-specific document", {{kPrmPath, R"({"resource":"{base}/mcp","authorization_servers":["{base}"]})"}}, true},
      {"bare document", {{kPrmBare, R"({"resource":"{base}/mcp","authorization_servers":["{base}"]})"}}, true},
      {"no servers listed", {{kPrmPath, R"({"resource":"{base}/mcp","authorization_servers":[]})"}}, false},
      {"the bare document lists them",
       {{kPrmPath, R"({"resource":"{base}/mcp"})"},
        {kPrmBare, R"({"resource":"{base}/mcp","authorization_servers":["{base}"]})"}},
       true},
      {"another resource", {{kPrmPath, R"({"resource":"https://x.example","authorization_servers":["a"]})"}}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    testsupport::LoopbackServer server;
    const std::string base = server.base_url();
    server.set_responder([&](const RecordedRequest& req) -> std::optional<Reply> {
      auto it = c.docs.find(req.target);
      if (it == c.docs.end()) return Reply::with(404, "");
      return Reply::json(200, replace_all(it->second, "{base}", base));
    });
    auto client = connectors::client();
    EXPECT_EQ(connectors::needs_sign_in(*client, base + "/mcp"), c.needs) << c.name;
  }
}

}  // namespace
