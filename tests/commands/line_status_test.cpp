// The line view's status commands: the status from a real HTTP back end on
// loopback (signed out: no request and no local setting read), the local
// fields, the error answers, and the stored conversation and task.
#include "commands/line_status.h"

#include <cstdlib>

#include "models/backend.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_server.h"

namespace {

using command_test::json;
using testsupport::Reply;

constexpr const char* kSignedOutStatus =
    R"({"signed_in":false,"configured":false,"carrier":false,"number":"","state":"none","code":null,)"
    R"("phone_masked":null,"linked_at":null,"messages":0,"mac_online":false,"synced_at":null,"synced":[],)"
    R"("logins":[],"task":null,"agent_email":null,"cards":[],"cloud_on":false,)"
    R"("counts":{"profile":false,"people":0,"loops":0,"meetings":0,"notes":0,"procedures":0},)"
    R"("last_sync_ms":null,"socket_open":false})";
const json kZeroCounts = {{"profile", false}, {"people", 0}, {"loops", 0}, {"meetings", 0}, {"notes", 0}, {"procedures", 0}};

struct LineStatus : command_test::CommandFixture {
  testsupport::LoopbackServer server;
  LineStatus() {
    commands::register_line_status(reg);
    setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    backend::reset_for_tests();
  }
  ~LineStatus() override { backend::reset_for_tests(); }

  std::string text(const std::string& name) {
    auto r = call(name);
    EXPECT_TRUE(r.ok) << name << ": " << r.message();
    return r.text;
  }
};

TEST_F(LineStatus, SignedOutAsksNobodyAndReadsNoLocalSetting) {
  EXPECT_EQ(text("line_status"), kSignedOutStatus);
  db->set_string_setting("line_cloud", "true");
  db->set_string_setting("line_cloud_counts",
                         R"({"profile":true,"people":3,"loops":4,"meetings":5,"notes":6,"procedures":7})");
  db->set_string_setting("line_synced_at", "1700000000000");
  EXPECT_EQ(text("line_status"), kSignedOutStatus);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LineStatus, LocalFieldsReadTheirRowsStrictly) {
  struct Case {
    const char* key;
    const char* value;
    const char* field;
    json expected;
  };
  std::vector<Case> cases = {
      {"line_cloud", "true", "cloud_on", true},
      {"line_cloud", "True", "cloud_on", false},
      {"line_cloud", "", "cloud_on", false},
      {"line_synced_at", "", "last_sync_ms", nullptr},
      {"line_synced_at", "0", "last_sync_ms", nullptr},
      {"line_synced_at", "-5", "last_sync_ms", nullptr},
      {"line_synced_at", "soon", "last_sync_ms", nullptr},
      {"line_synced_at", "+42", "last_sync_ms", 42},
      {"line_cloud_counts", "{}", "counts", kZeroCounts},
      {"line_cloud_counts", "", "counts", kZeroCounts},
      {"line_cloud_counts", R"({"profile":false,"people":-1,"loops":0,"meetings":0,"notes":0,"procedures":0})",
       "counts", kZeroCounts},
      {"line_cloud_counts", R"({"profile":false,"people":1,"loops":0,"meetings":0,"notes":0,"procedures":0,"x":1})",
       "counts", json{{"profile", false}, {"people", 1}, {"loops", 0}, {"meetings", 0}, {"notes", 0}, {"procedures", 0}}},
  };
  backend::set_session_token("tok");
  server.set_fallback(Reply::json(200, R"({"configured":true,"number":"","state":"none"})"));
  EXPECT_EQ(ok("line_status")["cloud_on"], true);  // missing: on
  for (const auto& c : cases) {
    db->set_string_setting(c.key, c.value);
    EXPECT_EQ(ok("line_status")[c.field], c.expected) << c.key << "=" << c.value;
  }
}

TEST_F(LineStatus, SignedInAsksTheBackEndWithTheSession) {
  backend::set_session_token("tok-123");
  server.enqueue(Reply::json(200, R"({"configured":true,"number":"+15550100","state":"linked"})"));
  EXPECT_EQ(text("line_status"),
            R"({"signed_in":true,"configured":true,"carrier":false,"number":"+15550100","state":"linked","code":null,)"
            R"("phone_masked":null,"linked_at":null,"messages":0,"mac_online":false,"synced_at":null,"synced":[],)"
            R"("logins":[],"task":null,"agent_email":null,"cards":[],"cloud_on":true,)"
            R"("counts":{"profile":false,"people":0,"loops":0,"meetings":0,"notes":0,"procedures":0},)"
            R"("last_sync_ms":null,"socket_open":false})");
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/line/status");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-123");

  // Every member the back end sends, the task passed on unchanged.
  server.enqueue(Reply::json(
      200, R"({"configured":true,"carrier":true,"number":"n","state":"pending","code":"1234","phone_masked":"***01",)"
           R"("linked_at":"2026-01-01","messages":9,"mac_online":true,"synced_at":"s","synced":["people"],)"
           R"("logins":[{"site":"shop.example","signed_in_at":"a"}],"task":{"zeta":1,"alpha":[2]},)"
           R"("agent_email":"line@example.com","cards":[["c-1","visa","4242",500000,900000,"INR","t"]],)"
           R"("later":"ignored"})"));
  std::string raw = text("line_status");
  EXPECT_NE(raw.find(R"("code":"1234","phone_masked":"***01","linked_at":"2026-01-01","messages":9,"mac_online":true,)"
                     R"("synced_at":"s","synced":["people"],"logins":[{"site":"shop.example","signed_in_at":"a",)"
                     R"("last_used_at":null}],"task":{"zeta":1,"alpha":[2]},"agent_email":"line@example.com",)"
                     R"("cards":[{"id":"c-1","brand":"visa","last4":"4242","cap_purchase":500000,"cap_month":900000,)"
                     R"("currency":"INR","added_at":"t"}],"cloud_on")"),
            std::string::npos)
      << raw;
}

TEST_F(LineStatus, ErrorAnswersBecomeThePagesSentence) {
  backend::set_session_token("tok");
  const std::string trouble = "Something went wrong on our side. Try again in a moment.";
  std::vector<std::pair<Reply, std::string>> cases = {
      {Reply::json(404, R"({"error":"The line is not set up."})"), "The line is not set up."},
      {Reply::json(403, R"({"error":7})"), trouble},
      {Reply::with(500, "<html>oops</html>", {{"Content-Type", "text/html"}}), trouble},
      {Reply::json(502, ""), trouble},
      {Reply::json(200, R"({"configured":true,"number":""})"),
       "could not read the server's answer: missing field `state`"},
      {Reply::json(200, R"({"configured":"yes","number":"","state":"none"})"),
       R"(could not read the server's answer: invalid type: string "yes", expected a boolean)"},
      {Reply::json(200, R"({"configured":true,"number":"","state":"none","logins":[{"site":"x"}]})"),
       "could not read the server's answer: missing field `signed_in_at`"},
  };
  for (auto& [reply, message] : cases) {
    server.enqueue(reply);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rejected("line_status"), message);
    // Only an error answer without its own sentence is logged as the server's.
    bool logged = testing::internal::GetCapturedStdout().find("[line] server error\n") != std::string::npos;
    EXPECT_EQ(logged, message == trouble) << message;
  }
  server.enqueue(Reply::json(200, "not json"));
  EXPECT_EQ(rejected("line_status").rfind("could not read the server's answer: ", 0), 0u);
}

TEST_F(LineStatus, UnreachableBackEndSaysSo) {
  backend::set_session_token("tok");
  // A port nobody listens on: bind one, then close it.
  std::string dead;
  {
    testsupport::LoopbackServer gone(std::chrono::seconds(1));
    dead = gone.base_url();
  }
  setenv("NIMBO_PROXY_URL", dead.c_str(), 1);
  EXPECT_EQ(rejected("line_status"), "Quillet couldn't reach its server just now. Try again in a moment.");
}

TEST_F(LineStatus, ThreadAndTaskReadWhatTheRelayStored) {
  EXPECT_EQ(text("line_thread"), "[]");
  EXPECT_EQ(text("line_current_task"), "null");

  db->set_string_setting("line_thread",
                         R"([{"at":"t1","text":"hi","dir":"in","id":"1"},{"id":"2","dir":"out","text":"yo","at":"t2","x":0}])");
  EXPECT_EQ(text("line_thread"),
            R"([{"id":"1","dir":"in","text":"hi","at":"t1"},{"id":"2","dir":"out","text":"yo","at":"t2"}])");
  for (const char* bad : {"not json", R"({"id":"1"})", R"([{"id":"1","dir":"in","text":"hi"}])",
                          R"([{"id":1,"dir":"in","text":"hi","at":"t"}])"}) {
    db->set_string_setting("line_thread", bad);
    EXPECT_EQ(text("line_thread"), "[]") << bad;
  }

  db->set_string_setting("line_task", R"({"zeta":{"b":1,"a":2},"alpha":"step 2"})");
  EXPECT_EQ(text("line_current_task"), R"({"zeta":{"b":1,"a":2},"alpha":"step 2"})");
  db->set_string_setting("line_task", "{broken");
  EXPECT_EQ(text("line_current_task"), "null");
}

}  // namespace
