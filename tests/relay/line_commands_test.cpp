// The line's commands against a loopback back end, with the data key in a
// private keyring: link and unlink, the cloud copy, tasks and receipts,
// watch, stop, site logins and cards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "commands/line_status.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "models/backend.h"
#include "platform/url_opener.h"
#include "relay/line_cards.h"
#include "relay/line_key.h"
#include "relay/line_tasks.h"
#include "relay/private_keyring.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_server.h"

namespace {

using command_test::json;
using testsupport::Reply;

constexpr const char* kStatus = R"({"configured":true,"number":"+15550100","state":"linked"})";
constexpr const char* kTrouble = "Something went wrong on our side. Try again in a moment.";
// The RFC 7748 pair of "Bob": the test back end's key.
constexpr const char* kBackendPrivate = "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=";
constexpr const char* kBackendPublic = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

class LineCommands : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
    commands::register_line_status(reg);
    setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    backend::reset_for_tests();
    backend::set_session_token("tok-1");
    vclock::install(&clock);
    record("line-thread-changed");
    record("line-status-changed");
  }
  void TearDown() override {
    vclock::install(nullptr);
    backend::reset_for_tests();
    url_opener::set_opener({});
  }
  line::Key key() {
    auto k = line::data_key();
    EXPECT_TRUE(k.has_value()) << k.error();
    return k ? *k : line::Key{};
  }
  std::vector<testsupport::RecordedRequest> requests() { return server.requests(); }
  // A back-end address where nothing listens.
  static std::string dead_address() {
    testsupport::LoopbackServer gone(std::chrono::seconds(1));
    return gone.base_url();
  }

  relay_test::PrivateKeyring keyring;
  testsupport::LoopbackServer server;
  vclock::ManualClock clock{1'750'000'000'000};  // 2025-06-15 UTC
};

TEST_F(LineCommands, LinkHandsOverTheKeyWrappedForTheBackEnd) {
  // Refused before any request: no session, then no usable back-end key.
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(rejected("line_link"), "Sign in first; the line is tied to your account.");
  backend::set_session_token("tok-1");
  const std::vector<std::string> bad_keys = {"", "not base64", base64::encode(std::string(31, 'k')),
                                             base64::encode(std::string(33, 'k'))};
  for (const auto& bad : bad_keys) {
    db->set_string_setting("line_backend_key", bad);
    EXPECT_EQ(rejected("line_link"), "Nimbo on iMessage is not set up for this build yet.") << bad;
  }
  EXPECT_EQ(server.request_count(), 0u);

  db->set_string_setting("line_backend_key", std::string(" ") + kBackendPublic + "\n");
  server.enqueue(Reply::json(200, R"({"configured":true,"number":"n","state":"linked ","code":"42"})"));
  vlog::Capture log;
  EXPECT_EQ(ok("line_link")["state"], "linked ");
  EXPECT_NE(log.text().find("[line] link: linked  (42)"), std::string::npos) << log.text();
  ASSERT_EQ(server.request_count(), 1u);
  const auto req = requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/line/link");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
  const json body = json::parse(req.body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_TRUE(body.contains("app_version"));
  const std::string wrapped = body.value("wrapped_key", "");
  EXPECT_EQ(wrapped.size(), 124u);
  // Never in the log: neither the wrapped key nor the session.
  EXPECT_EQ(log.text().find(wrapped), std::string::npos);
  EXPECT_EQ(log.text().find("tok-1"), std::string::npos);

  // The back end's own code unwraps it to the key in the keyring.
  const json ask = {{"private_key", kBackendPrivate}, {"label", "nimbo-line-wrap-v1"}, {"wrapped", wrapped}, {"blobs", json::array()}};
  auto run = child_process::run("/usr/bin/python3", {QUILLET_TESTS_DIR "/relay/line_backend.py", "open", ask.dump()});
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(json::parse(run->out)["data_key"], keyring.stored());
}

TEST_F(LineCommands, UnlinkForgetsTheKeyOnlyOnceTheBackEndAgreed) {
  const line::Key before = key();
  db->set_string_setting("line_thread", R"([{"id":"1","dir":"in","text":"hi","at":"t"}])");
  db->set_string_setting("line_cloud_counts", R"({"profile":true,"people":1,"loops":0,"meetings":0,"notes":0,"procedures":0})");
  db->set_string_setting("line_synced_at", "1700000000000");

  server.enqueue(Reply::json(500, R"({"error":"the back end says no"})"));
  EXPECT_EQ(rejected("line_unlink"), kTrouble);
  EXPECT_EQ(key(), before);
  EXPECT_EQ(db->get_string_setting("line_synced_at"), "1700000000000");
  EXPECT_TRUE(emitted("line-thread-changed").empty());

  server.enqueue(Reply::with(204));
  server.enqueue(Reply::json(200, kStatus));
  vlog::Capture log;
  const json status = ok("line_unlink");
  EXPECT_EQ(status["state"], "linked");
  EXPECT_EQ(status["last_sync_ms"], nullptr);
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "DELETE /v1/line/link");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, "GET /v1/line/status");
  EXPECT_EQ(keyring.stored(), "");
  EXPECT_EQ(db->get_string_setting("line_thread"), "[]");
  EXPECT_EQ(db->get_string_setting("line_cloud_counts"), "{}");
  EXPECT_EQ(db->get_string_setting("line_synced_at"), "");
  EXPECT_EQ(emitted("line-thread-changed").size(), 1u);
  EXPECT_NE(log.text().find("[line] unlinked; the data key is gone from the Keychain"), std::string::npos);
  // The next key is a new one: what was sealed before no longer opens.
  EXPECT_NE(key(), before);

  // Signed out: nothing is asked and nothing changes.
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(ok("line_unlink")["state"], "none");
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(LineCommands, SyncUploadsSealedSectionsAndRecordsTheCounts) {
  server.enqueue(Reply::with(200, "ignored"));
  server.enqueue(Reply::json(200, kStatus));
  vlog::Capture log;
  const json status = ok("line_sync_now");
  EXPECT_EQ(status["last_sync_ms"], clock.now_ms());
  const auto req = requests()[0];
  EXPECT_EQ(req.method + " " + req.target, "POST /v1/line/sync");
  // Members in lexical order, each section its own blob of {"text": ...}.
  const auto body = jsonx::parse_strict_ordered(req.body).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"profile", "tables"}));
  keys.clear();
  for (const auto& [k, v] : body["tables"].items()) {
    keys.push_back(k);
    auto opened = line::unseal(key(), v.get<std::string>());
    ASSERT_TRUE(opened.has_value()) << k;
    EXPECT_TRUE((*opened)["text"].is_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"loops", "meetings", "notes", "people", "procedures"}));
  EXPECT_TRUE(line::unseal(key(), body["profile"].get<std::string>()).has_value());
  EXPECT_EQ(db->get_string_setting("line_cloud_counts"),
            R"({"profile":false,"people":0,"loops":0,"meetings":0,"notes":0,"procedures":0})");
  EXPECT_EQ(db->get_string_setting("line_synced_at"), std::to_string(clock.now_ms()));
  EXPECT_EQ(emitted("line-status-changed").size(), 1u);
  EXPECT_NE(log.text().find("[line] synced: profile false · 0 people · 0 loops · 0 meetings · 0 notes · 0 procedures"),
            std::string::npos)
      << log.text();
}

TEST_F(LineCommands, ARefusedSyncKeepsTheLastCopysRecord) {
  db->set_string_setting("line_synced_at", "1700000000000");
  const std::string page = "<html>" + std::string(300, 'x') + "</html>";
  server.enqueue(Reply::with(500, page, {{"Content-Type", "text/html"}}));
  vlog::Capture log;
  const std::string refused = "sync refused (500 Internal Server Error): " + page.substr(0, 200);
  EXPECT_EQ(rejected("line_sync_now"), refused);
  EXPECT_NE(log.text().find("[line] sync failed: sync refused (500 Internal Server Error)"), std::string::npos);
  EXPECT_EQ(db->get_string_setting("line_synced_at"), "1700000000000");
  EXPECT_EQ(db->get_string_setting("line_cloud_counts"), std::nullopt);

  // Switched off: nothing is uploaded, the status comes back.
  db->set_string_setting("line_cloud", "false");
  server.enqueue(Reply::json(200, kStatus));
  EXPECT_EQ(ok("line_sync_now")["cloud_on"], false);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(requests()[1].target, "/v1/line/status");

  backend::set_session_token(std::nullopt);
  EXPECT_EQ(rejected("line_sync_now"), "not signed in");
}

TEST_F(LineCommands, TwoSyncsAtOnceUploadOnce) {
  server.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == "/v1/line/sync") return Reply::with(200).gate_first();
    return Reply::json(200, kStatus);
  });
  auto first = std::async(std::launch::async, [&] { return call("line_sync_now"); });
  ASSERT_TRUE(server.wait_for_requests(1));
  // The second finds the first running and answers at once.
  EXPECT_TRUE(call("line_sync_now").ok);
  server.open_gate();
  EXPECT_TRUE(first.get().ok);
  size_t uploads = 0;
  for (const auto& r : requests()) uploads += r.target == "/v1/line/sync";
  EXPECT_EQ(uploads, 1u);
}

TEST_F(LineCommands, SwitchingTheCopyOffClearsItOnlyWhenTheBackEndDid) {
  db->set_string_setting("line_cloud_counts", R"({"profile":true,"people":1,"loops":0,"meetings":0,"notes":0,"procedures":0})");
  db->set_string_setting("line_synced_at", "1700000000000");
  // The back end cannot be reached: the switch is off, the record stays.
  setenv("NIMBO_PROXY_URL", dead_address().c_str(), 1);
  EXPECT_EQ(rejected("line_set_cloud", R"({"on":false})"),
            "the cloud copy could not be cleared: Quillet couldn't reach its server just now. Try again in a moment.");
  EXPECT_EQ(db->get_string_setting("line_cloud"), "false");
  EXPECT_EQ(db->get_string_setting("line_synced_at"), "1700000000000");

  setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
  server.enqueue(Reply::with(502));
  EXPECT_EQ(rejected("line_set_cloud", R"({"on":false})"), "the cloud copy could not be cleared: 502 Bad Gateway");
  EXPECT_EQ(db->get_string_setting("line_synced_at"), "1700000000000");

  server.enqueue(Reply::with(200));
  server.enqueue(Reply::json(200, kStatus));
  EXPECT_EQ(ok("line_set_cloud", R"({"on":false})")["cloud_on"], false);
  EXPECT_EQ(db->get_string_setting("line_cloud_counts"), "{}");
  EXPECT_EQ(db->get_string_setting("line_synced_at"), "");
  // The overwrite holds six sealed empty sections.
  const auto body = json::parse(requests()[1].body);
  EXPECT_EQ(line::unseal(key(), body["profile"].get<std::string>()), json({{"text", ""}}));
  for (const auto& [k, v] : body["tables"].items()) EXPECT_EQ(line::unseal(key(), v.get<std::string>()), json({{"text", ""}})) << k;

  // On again: an upload at once.
  server.enqueue(Reply::with(200));
  server.enqueue(Reply::json(200, kStatus));
  EXPECT_EQ(ok("line_set_cloud", R"({"on":true})")["cloud_on"], true);
  EXPECT_EQ(requests()[3].target, "/v1/line/sync");
}

TEST_F(LineCommands, TasksOpenTheirReceiptsHere) {
  const line::Key k = key();
  line::Key other = k;
  other[0] ^= 1;
  auto task = [](const std::string& id, const std::string& receipt) {
    return R"({"id":")" + id + R"(","state":"done","title":"T","step":1,"steps":[],"started_at":"s","pages":0)" +
           (receipt.empty() ? "" : R"(,"receipt":)" + receipt) + "}";
  };
  auto receipt = [](const std::string& blob) {
    return R"({"amount_minor":49900,"currency":"INR","blob":")" + blob + R"(","at":"a"})";
  };
  const std::string body =
      R"({"tasks":[)" + task("full", receipt(line::seal(k, json{{"merchant", "Shop"}, {"summary", "Books"}, {"order_id", "O-1"}}))) +
      "," + task("no-order", receipt(line::seal(k, json{{"merchant", "Shop"}, {"order_id", 7}}))) + "," +
      task("other-key", receipt(line::seal(other, json{{"merchant", "Shop"}}))) + "," + task("none", "") + "]}";
  server.enqueue(Reply::json(200, body));
  const json tasks = ok("line_tasks");
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0]["receipt"], json({{"amount_minor", 49900}, {"currency", "INR"}, {"at", "a"}, {"merchant", "Shop"},
                                       {"summary", "Books"}, {"order_id", "O-1"}}));
  EXPECT_EQ(tasks[1]["receipt"]["summary"], "");
  EXPECT_EQ(tasks[1]["receipt"]["order_id"], nullptr);
  EXPECT_EQ(tasks[2]["receipt"], nullptr);
  EXPECT_EQ(tasks[3]["receipt"], nullptr);
  EXPECT_EQ(requests()[0].target, "/v1/line/tasks");

  server.enqueue(Reply::json(200, R"({"tasks":[{"id":"t"}]})"));
  EXPECT_EQ(rejected("line_tasks"), "could not read the server's answer: missing field `state`");
  server.enqueue(Reply::json(500, R"({"error":"x"})"));
  EXPECT_EQ(rejected("line_tasks"), kTrouble);
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(ok("line_tasks"), json::array());
}

TEST_F(LineCommands, WatchOpensOnlyTheWebAddressItIsGiven) {
  std::vector<std::string> opened;
  url_opener::set_opener([&](const std::string& url) -> Result<void> {
    opened.push_back(url);
    return {};
  });
  struct Case {
    int status;
    const char* body;
    const char* error;  // nullptr: opened
  } cases[] = {
      {200, R"({"url":"https://watch.example/t/1"})", nullptr},
      {200, R"({"url":"HTTP://127.0.0.1:9/x"})", nullptr},
      {200, R"({"url":"file:///etc/passwd"})", "could not open your browser: not a web address"},
      {200, R"j({"url":"javascript:alert(1)"})j", "could not open your browser: not a web address"},
      {404, R"({"error":"No task is running."})", "No task is running."},
      {200, "{}", "nothing is running"},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::json(c.status, c.body));
    const size_t before = opened.size();
    if (c.error) EXPECT_EQ(rejected("line_watch"), c.error) << c.body;
    else EXPECT_EQ(ok("line_watch"), nullptr) << c.body;
    EXPECT_EQ(opened.size(), before + (c.error ? 0 : 1)) << c.body;
  }
  server.enqueue(Reply::with(200, "<html>"));
  EXPECT_FALSE(call("line_watch").ok);
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(rejected("line_watch"), "Sign in first.");
}

TEST_F(LineCommands, StopAndSignOutSendWhatTheyShould) {
  server.set_responder([](const testsupport::RecordedRequest&) -> std::optional<Reply> {
    return Reply::json(200, kStatus);
  });
  EXPECT_EQ(ok("line_stop_task")["state"], "linked");
  EXPECT_EQ(requests()[0].method + " " + requests()[0].target, "POST /v1/line/stop");
  EXPECT_EQ(requests()[0].body, "");

  struct Case {
    const char* site;
    const char* target;  // nullptr: "not a site", nothing sent
  } cases[] = {
      {" GitHub.com ", "/v1/line/login/github.com"},
      {"shop-2.example", "/v1/line/login/shop-2.example"},
      {"git hub", nullptr},
      {"a/b", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"..", nullptr},
      {"a?b", nullptr},
      {"café.fr", nullptr},
  };
  for (const auto& c : cases) {
    const size_t before = server.request_count();
    const std::string args = json{{"site", c.site}}.dump();
    if (!c.target) {
      EXPECT_EQ(rejected("line_sign_out", args), "not a site") << c.site;
      EXPECT_EQ(server.request_count(), before) << c.site;
      continue;
    }
    EXPECT_TRUE(call("line_sign_out", args).ok) << c.site;
    EXPECT_EQ(requests()[before].method + " " + requests()[before].target, std::string("DELETE ") + c.target);
  }
  server.set_responder([](const testsupport::RecordedRequest&) -> std::optional<Reply> { return Reply::with(500); });
  EXPECT_EQ(rejected("line_stop_task"), kTrouble);
  backend::set_session_token(std::nullopt);
  const size_t before = server.request_count();
  EXPECT_EQ(ok("line_stop_task")["state"], "none");
  EXPECT_EQ(ok("line_sign_out", R"({"site":"a/b"})")["state"], "none");
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(LineCommands, CardsAreSealedBeforeTheyLeave) {
  server.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.starts_with("/v1/line/card")) return Reply::with(201);
    return Reply::json(200, kStatus);
  });
  const json form = {{"name", " Ada Lovelace "}, {"number", "4111 1111-1111 1111"}, {"expiry", "8/29"}, {"cvv", "12a3"},
                     {"address", " 1 Main St "}, {"capPurchase", 5000}, {"capMonth", 5000}};
  vlog::Capture log;
  EXPECT_EQ(ok("line_add_card", form.dump())["state"], "linked");
  const auto req = requests()[0];
  EXPECT_EQ(req.method + " " + req.target, "POST /v1/line/card");
  const auto body = jsonx::parse_strict_ordered(req.body).value();
  EXPECT_EQ(jsonx::dump(body), R"({"blob":")" + body["blob"].get<std::string>() +
                                   R"(","brand":"visa","cap_month":500000,"cap_purchase":500000,"currency":"INR","last4":"1111"})");
  EXPECT_EQ(line::unseal(key(), body["blob"].get<std::string>()),
            json({{"address", "1 Main St"}, {"cvv", "123"}, {"exp", "08/29"}, {"name", "Ada Lovelace"},
                  {"number", "4111111111111111"}}));
  EXPECT_NE(log.text().find("[line] card added (sealed on this computer)"), std::string::npos);
  for (const char* secret : {"4111", "Ada", "123", "Main"}) EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;

  json bad = form;
  bad["number"] = "4111 1111 1111 1112";
  const size_t before = server.request_count();
  EXPECT_EQ(rejected("line_add_card", bad.dump()), "That card number does not check out; look for a typo.");
  EXPECT_EQ(server.request_count(), before);

  struct Case {
    const char* id;
    bool sent;
  } ids[] = {{"0f3a-BC9d", true}, {"", false}, {"ab cd", false}, {"ab/cd", false}, {"..", false}, {" ab", false}};
  for (const auto& c : ids) {
    const size_t n = server.request_count();
    const std::string args = json{{"id", c.id}}.dump();
    if (c.sent) {
      EXPECT_TRUE(call("line_remove_card", args).ok);
      EXPECT_EQ(requests()[n].method + " " + requests()[n].target, std::string("DELETE /v1/line/card/") + c.id);
    } else {
      EXPECT_EQ(rejected("line_remove_card", args), "not a card") << c.id;
      EXPECT_EQ(server.request_count(), n) << c.id;
    }
  }
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(rejected("line_add_card", form.dump()), "Sign in first.");
  EXPECT_EQ(rejected("line_remove_card", R"({"id":"ab"})"), "Sign in first.");
}

// The checks of a card, in order, on a fixed date: 15 June 2025 (UTC).
TEST(LineCardChecks, ChecksInOrderOnTodaysDate) {
  const int64_t now = 1'750'000'000'000;
  line::Key k{};
  const line::CardForm good{"4111111111111111", "08/29", "123", "Ada", "", 5000, 5000};
  struct Case {
    const char* what;
    line::CardForm form;
    const char* error;  // nullptr: passes
  };
  auto with = [&](auto change) {
    line::CardForm f = good;
    change(f);
    return f;
  };
  const std::string number = "That card number does not check out; look for a typo.";
  const std::string expiry = "The expiry should be a month and year in the future, like 08/29.";
  const Case cases[] = {
      {"12 digits", with([](auto& f) { f.number = "411111111111"; }), number.c_str()},
      {"20 digits", with([](auto& f) { f.number = "41111111111111111111"; }), number.c_str()},
      {"bad number before blank name", with([](auto& f) { f.number = "4111111111111112"; f.name = " "; }), number.c_str()},
      {"8/29", with([](auto& f) { f.expiry = "8/29"; }), nullptr},
      {"0829", with([](auto& f) { f.expiry = "0829"; }), nullptr},
      {"8/2029", with([](auto& f) { f.expiry = "8/2029"; }), nullptr},
      {"08/2029", with([](auto& f) { f.expiry = "08/2029"; }), nullptr},
      {"this month", with([](auto& f) { f.expiry = "06/25"; }), nullptr},
      {"last month", with([](auto& f) { f.expiry = "05/25"; }), expiry.c_str()},
      {"last year", with([](auto& f) { f.expiry = "12/24"; }), expiry.c_str()},
      {"20 years ahead", with([](auto& f) { f.expiry = "01/45"; }), nullptr},
      {"21 years ahead", with([](auto& f) { f.expiry = "01/46"; }), expiry.c_str()},
      {"month 13", with([](auto& f) { f.expiry = "13/29"; }), expiry.c_str()},
      {"seven digits", with([](auto& f) { f.expiry = "0812029"; }), expiry.c_str()},
      {"CVV of 2", with([](auto& f) { f.cvv = "12"; }), "The CVV is the 3 or 4 digits on the back."},
      {"CVV of 5", with([](auto& f) { f.cvv = "12345"; }), "The CVV is the 3 or 4 digits on the back."},
      {"CVV of 4 with letters", with([](auto& f) { f.cvv = "1x2y34"; }), nullptr},
      {"blank name", with([](auto& f) { f.name = " \t"; }), "The name on the card is needed."},
      {"cap 0", with([](auto& f) { f.cap_purchase = 0; }), "The per-purchase limit should be between ₹1 and ₹1,00,000."},
      {"cap 100001", with([](auto& f) { f.cap_purchase = 100'001; f.cap_month = 200'000; }),
       "The per-purchase limit should be between ₹1 and ₹1,00,000."},
      {"month below purchase", with([](auto& f) { f.cap_month = 4999; }),
       "The monthly limit should be at least the per-purchase limit, up to ₹10,00,000."},
      {"month above cap", with([](auto& f) { f.cap_month = 1'000'001; }),
       "The monthly limit should be at least the per-purchase limit, up to ₹10,00,000."},
  };
  for (const auto& c : cases) {
    auto r = line::prepare_card(k, c.form, now);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    } else {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
      auto secret = line::unseal(k, (*r)["blob"].get<std::string>());
      ASSERT_TRUE(secret.has_value());
      if (std::string(c.what).find('/') != std::string::npos || std::string(c.what) == "0829") {
        EXPECT_EQ((*secret)["exp"], "08/29") << c.what;
      }
    }
  }
}

TEST(LineCardChecks, BrandsFromTheLeadingDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"4111", "visa"},        {"5105", "mastercard"}, {"5599", "mastercard"}, {"2221", "mastercard"},
      {"2720", "mastercard"},  {"2721", "card"},       {"2220", "card"},       {"6011", "rupay"},
      {"6500", "rupay"},       {"8100", "rupay"},      {"8200", "rupay"},      {"3400", "amex"},
      {"3700", "amex"},        {"508500", "rupay"},    {"508999", "rupay"},    {"509000", "card"},
      {"5085", "card"},  {"3", "card"},          {"", "card"},
  };
  for (const auto& [digits, brand] : cases) EXPECT_EQ(line::card_brand(digits), brand) << digits;
}

}  // namespace
