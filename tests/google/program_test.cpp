// Google and Calendly through the real program: headless, its addresses on
// the Python fake (QUILLET_ENDPOINTS) and the fake browser (BROWSER) that
// follows the sign-in redirects back to the program's loopback listener;
// and a question whose plan reads Gmail, answered from the mail found.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/keychain.h"
#include "google/google_auth.h"
#include "core/oauth.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

std::string shell_out(const std::string& program, const std::vector<std::string>& args) {
  Child c(args, {}, program);
  c.wait();
  return c.output();
}

class Program {
 public:
  Program(const fs::path& data, std::vector<std::string> env) : child_({"--headless"}, std::move(env)) {
    port_ = static_cast<uint16_t>(std::stoi(child_.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child_.wait_for(R"(\+\d+ ms setup ends)");
    std::getline(std::ifstream(data / "headless.token"), token_);
  }
  Response invoke(const std::string& command, const json& args = json::object()) {
    return request(port_, http::verb::post, "/invoke/" + command,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}}, args.dump());
  }
  Child& child() { return child_; }

 private:
  Child child_;
  uint16_t port_ = 0;
  std::string token_;
};

TEST(GoogleProgram, ConnectSyncStatusAndForgetThroughTheProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  const std::string tests = QUILLET_TESTS_DIR;
  Child fake({tests + "/google/fake_google.py"}, {}, "/usr/bin/python3");
  const std::string base = "http://127.0.0.1:" + fake.wait_for(R"(PORT (\d+))");
  auto control = [&](const std::string& path, const json& body) {
    const uint16_t port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    return json::parse(request(port, http::verb::post, path, {{"Content-Type", "application/json"}}, body.dump()).body);
  };
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto msg = [&](const std::string& id, const std::string& body) {
    std::string b64;
    {
      static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
      size_t i = 0;
      for (; i + 3 <= body.size(); i += 3) {
        uint32_t v = (uint8_t(body[i]) << 16) | (uint8_t(body[i + 1]) << 8) | uint8_t(body[i + 2]);
        for (int s : {18, 12, 6, 0}) b64 += a[(v >> s) & 63];
      }
      uint32_t v = 0;
      size_t rest = body.size() - i;
      for (size_t k = 0; k < rest; ++k) v |= uint8_t(body[i + k]) << (16 - 8 * k);
      for (size_t k = 0; rest && k <= rest; ++k) b64 += a[(v >> (18 - 6 * k)) & 63];
    }
    return json{{"id", id},
                {"threadId", "t" + id},
                {"internalDate", std::to_string(now - 3'600'000)},
                {"payload",
                 {{"mimeType", "text/plain"},
                  {"headers", {{{"name", "From"}, {"value", "Bob <bob@example.org>"}}, {{"name", "Subject"}, {"value", "Hi " + id}}}},
                  {"body", {{"data", b64}}}}}};
  };
  control("/_state", {{"messages", {{"m1", msg("m1", "See you at noon")}, {"m2", msg("m2", "Thanks for lunch")}}},
                      {"calendars", {{{"id", "primary"}, {"primary", true}}}},
                      {"events", {{"primary", {{{"id", "e1"}, {"summary", "Review"},
                                                {"start", {{"dateTime", "2031-01-01T10:00:00Z"}}},
                                                {"end", {{"dateTime", "2031-01-01T11:00:00Z"}}}}}}}},
                      {"connections", {{{"resourceName", "people/1"}, {"names", {{{"displayName", "Bob"}}}}}}},
                      {"calendly_events", {{{"id", "c1"}, {"name", "Intro"},
                                            {"start_time", "2031-01-02T10:00:00Z"}}}},
                      {"calendly_invitees", {{"c1", {{{"uri", base + "/invitees/1"}, {"name", "Dee"}, {"email", "dee@x.org"}}}}}}});
  json table;
  for (const char* k : {"google_accounts", "google_oauth", "google_api", "google_gmail_api", "google_people_api",
                        "gmail_web", "calendly_api", "calendly_auth", "maker_site"})
    table[k] = base;
  const fs::path table_file = home.root() / "endpoints.json";
  testsupport::write_file(table_file, table.dump());
  const fs::path data = home.root() / ".local/share/Quillet";
  Program app(data, {"NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_ENDPOINTS=" + table_file.string(),
                     "BROWSER=" + tests + "/google/fake_browser.py"});

  // Without a client the connect is refused with the version sentence.
  auto refused = app.invoke("connect_google");
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_NE(refused.body.find("Google can't be connected in this version of Quillet"), std::string::npos) << refused.body;
  // Empty or malformed client fields are refused with a sentence, and
  // nothing is kept: the connect is still refused after each.
  struct Refused {
    const char* id;
    const char* secret;
    const char* says;
  } refusals[] = {
      {"", "", "Enter your Google client's id and secret first."},
      {"  ", "test-secret-1", "Enter the client id too."},
      {"test-client.apps.googleusercontent.com", "", "Enter the client secret too."},
      {"1234-abc", "test-secret-1", "That isn't a Google client id"},
      {"12 34.apps.googleusercontent.com", "test-secret-1", "That isn't a Google client id"},
      {"test-client.apps.googleusercontent.com", "two words", "That isn't a Google client secret"},
  };
  for (const auto& r : refusals) {
    auto said = app.invoke("set_google_client", {{"clientId", r.id}, {"clientSecret", r.secret}});
    EXPECT_EQ(said.status, 422) << r.id << " / " << r.secret;
    EXPECT_NE(said.body.find(r.says), std::string::npos) << said.body;
    EXPECT_EQ(app.invoke("connect_google").status, 422) << r.id;
  }
  EXPECT_EQ(json::parse(app.invoke("google_status").body)["available"], false);
  ASSERT_EQ(app.invoke("set_google_client", {{"clientId", "test-client.apps.googleusercontent.com"}, {"clientSecret", "test-secret-1"}}).status, 200);

  auto connected = app.invoke("connect_google");
  ASSERT_EQ(connected.status, 200) << connected.body << app.child().output();
  EXPECT_NE(app.child().output().find("[endpoints] addresses taken from QUILLET_ENDPOINTS"), std::string::npos);
  EXPECT_EQ(json::parse(connected.body), "ann@example.com");
  app.child().wait_for(R"(\[google\] drive: )", std::chrono::seconds(120));
  // The driver's own first pass may be running: ask again until it ends.
  json l;
  for (int tries = 0; tries < 60; ++tries) {
    auto lines = app.invoke("sync_google_now");
    ASSERT_EQ(lines.status, 200) << lines.body;
    l = json::parse(lines.body);
    if (l != json::array({"A sync is already running."})) break;
    std::this_thread::sleep_for(1s);
  }
  ASSERT_EQ(l.size(), 4u) << l;
  EXPECT_TRUE(l[0].get<std::string>().starts_with("gmail: 0 new email(s) taken, 0 left out")) << l;
  EXPECT_EQ(l[1], "calendar: 1 events from 1 calendar(s), 1 coming up");
  auto status = json::parse(app.invoke("google_status").body);
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["counts"]["gmail"], 2);
  EXPECT_EQ(status["counts"]["calendar"], 1);
  EXPECT_EQ(status["counts"]["contacts"], 1);

  const std::string item = shell_out("/usr/bin/secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", "google_connector"});
  auto tokens = json::parse(item);
  const std::string access = tokens["access_token"];
  ASSERT_FALSE(access.empty());
  EXPECT_EQ(app.child().output().find(access), std::string::npos) << "no token in the program's output";
  EXPECT_EQ(app.child().output().find(tokens["refresh_token"].get<std::string>()), std::string::npos);
  for (const auto& f : fs::recursive_directory_iterator(home.root())) {
    if (!f.is_regular_file() || f.path() == table_file) continue;
    EXPECT_EQ(testsupport::slurp(f.path()).find(access), std::string::npos) << f.path();
  }

  ASSERT_EQ(app.invoke("disconnect_google", {{"forget", true}}).status, 200);
  status = json::parse(app.invoke("google_status").body);
  EXPECT_EQ(status["connected"], false);
  for (const char* k : {"gmail", "calendar", "contacts", "drive"}) EXPECT_EQ(status["counts"][k], 0) << k;
  EXPECT_EQ(shell_out("/usr/bin/secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", "google_connector"}), "");

  // Calendly: the maker's site sends the browser on to our listener.
  auto cal = app.invoke("connect_calendly");
  ASSERT_EQ(cal.status, 200) << cal.body << app.child().output();
  EXPECT_EQ(json::parse(cal.body), "ann@example.com");
  app.child().wait_for(R"(\[calendly\] read \d+ booking)", std::chrono::seconds(60));
  Response count;
  for (int tries = 0; tries < 60; ++tries) {
    count = app.invoke("sync_calendly_now");
    if (count.body.find("A Calendly read is already running.") == std::string::npos) break;
    std::this_thread::sleep_for(1s);
  }
  ASSERT_EQ(count.status, 200) << count.body;
  EXPECT_EQ(json::parse(count.body), 1);
  auto cs = json::parse(app.invoke("calendly_status").body);
  EXPECT_EQ(cs["connected"], true);
  ASSERT_EQ(cs["upcoming"].size(), 1u);
  EXPECT_EQ(cs["upcoming"][0]["name"], "Dee");
  EXPECT_NE(shell_out("/usr/bin/secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", "calendly-tokens"}), "");
  ASSERT_EQ(app.invoke("disconnect_calendly").status, 200);
  EXPECT_TRUE(json::parse(app.invoke("calendly_status").body)["upcoming"].empty());
  EXPECT_EQ(app.child().stop(SIGTERM), 0);
}

std::string chat_reply(const std::string& content) {
  return json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})},
              {"model", "gpt-test"}}
      .dump();
}

// The plan asks for a Gmail search; with a Google login the fake receives
// it, the answer is written from the mail and lists it as a Gmail source
// with its thread's link; without one, or with the admin's "google_apps"
// switch off, no Google request is made.
TEST(GoogleProgram, AskSearchesGmailWhenThePlanSaysSo) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  const std::string tests = QUILLET_TESTS_DIR;
  Child fake({tests + "/google/fake_google.py"}, {}, "/usr/bin/python3");
  const std::string base = "http://127.0.0.1:" + fake.wait_for(R"(PORT (\d+))");
  const auto fake_port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  auto control = [&](const std::string& path, const json& body = json::object()) {
    return json::parse(
        request(fake_port, http::verb::post, path, {{"Content-Type", "application/json"}}, body.dump()).body);
  };
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const json mail = {{"id", "m1"},
                     {"threadId", "t-m1"},
                     {"labelIds", json::array({"INBOX"})},
                     {"internalDate", std::to_string(now - 86'400'000)},
                     {"payload",
                      {{"mimeType", "text/plain"},
                       {"headers", {{{"name", "From"}, {"value", "Priya Rao <priya@example.org>"}},
                                    {{"name", "To"}, {"value", "ann@example.com"}},
                                    {{"name", "Subject"}, {"value", "Atlas launch dates"}}}},
                       {"body", {{"data", google_auth::b64url_encode("The Atlas launch is on 14 May.")}}}}}};
  control("/_state", {{"messages", {{"m1", mail}}}, {"_access", {"acc-1"}}, {"_refresh", {"ref-1"}}});

  testsupport::LoopbackServer models{std::chrono::seconds(120)};
  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  models.set_fallback(Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  const std::string question = "When is the Atlas launch, going by Priya's mail?";

  struct Run {
    json reply;
    std::string prompt;
    std::vector<std::string> searches;
    size_t google_requests = 0;
  };
  auto ask = [&](bool signed_in, bool google_apps = true) {
    testsupport::TempHome home;
    (void)keychain::delete_item("google_connector");
    google_auth::forget_cached();
    const std::string features = google_apps ? "{}" : R"({"google_apps":false})";
    storage::Storage::open().set_string_setting("admin_features", features);
    backend.set_fallback(Reply::json(200, json{{"features", json::parse(features)}}.dump()));
    if (signed_in) {
      EXPECT_TRUE(google_auth::save({"acc-1", "ref-1", now + 3'600'000, "openid email gmail.readonly",
                                     "ann@example.com"}));
    }
    json table;
    for (const char* k : {"google_accounts", "google_oauth", "google_api", "google_gmail_api", "google_people_api",
                          "gmail_web"})
      table[k] = base;
    const fs::path table_file = home.root() / "endpoints.json";
    testsupport::write_file(table_file, table.dump());
    models.route("/v1/chat/completions", "ask_plan",
                 Reply::json(200, chat_reply(R"({"route":"direct","google":["mail"],"google_query":"Priya",)"
                                             R"("mail_search":"subject:atlas"})")));
    models.route("/v1/chat/completions", "ask_step", Reply::json(200, chat_reply("On 14 May.")));
    const size_t seen_before = models.requests().size();
    control("/_reset");
    Program app(home.root() / ".local/share/Quillet",
                {"NIMBO_OPENAI_URL=" + models.base_url(), "OPENAI_API_KEY=sk-google", "NIMBO_PROXY_URL=" +
                 backend.base_url(), "QUILLET_ENDPOINTS=" + table_file.string()});
    auto answered = app.invoke("ask_nimbo", {{"question", question}});
    Run run;
    EXPECT_EQ(answered.status, 200) << answered.body << app.child().output();
    if (answered.status == 200) run.reply = json::parse(answered.body);
    const auto all = models.requests();
    for (size_t i = seen_before; i < all.size(); ++i)
      if (all[i].header("x-nimbo-purpose") == "ask_step")
        run.prompt = json::parse(all[i].body)["messages"][1]["content"];
    for (const auto& r : control("/_requests")) {
      ++run.google_requests;
      if (r["path"] == "/gmail/v1/users/me/messages") run.searches.push_back(r["query"].value("q", ""));
    }
    EXPECT_EQ(app.child().stop(SIGTERM), 0) << app.child().output();
    (void)keychain::delete_item("google_connector");
    google_auth::forget_cached();
    return run;
  };

  const Run in = ask(true);
  EXPECT_NE(std::find(in.searches.begin(), in.searches.end(), "subject:atlas -in:spam -in:trash"), in.searches.end())
      << testing::PrintToString(in.searches);
  EXPECT_NE(in.prompt.find("FROM GMAIL (searched through the user's Google connection):\nSearched all of the user's "
                           "Gmail for subject:atlas"),
            std::string::npos)
      << in.prompt;
  EXPECT_NE(in.prompt.find("Atlas launch dates"), std::string::npos) << in.prompt;
  EXPECT_EQ(in.reply["answer"], "On 14 May.");
  const json* gmail = nullptr;
  for (const auto& s : in.reply["sources"])
    if (s["app_name"] == "Gmail" && s["window_title"] == "Atlas launch dates") gmail = &s;
  ASSERT_NE(gmail, nullptr) << in.reply.dump();
  EXPECT_LT((*gmail)["id"].get<int64_t>(), 0);
  EXPECT_EQ((*gmail)["source_type"], "google");
  EXPECT_EQ((*gmail)["content"], base + "/mail/u/?authuser=ann%40example.com#all/t-m1");

  for (const Run& out : {ask(false), ask(true, false)}) {
    EXPECT_EQ(out.google_requests, 0u);
    EXPECT_EQ(out.prompt.find("FROM GMAIL"), std::string::npos) << out.prompt;
    EXPECT_EQ(out.reply["answer"], "On 14 May.");
  }
}

}  // namespace
