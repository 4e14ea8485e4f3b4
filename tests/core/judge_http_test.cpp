// The judge over the program's HTTP client, against a loopback server that
// stands in for the back end.
#include <cstdlib>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/egress.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/typesafe.h"
#include "support/loopback_server.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;
using json = nlohmann::ordered_json;

class JudgeHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    backend::set_session_token(std::string("sess-1"));
  }
  void TearDown() override {
    unsetenv("NIMBO_PROXY_URL");
    backend::set_session_token(std::nullopt);
  }
  LoopbackServer server;
  typesafe::Questions qs{{"q", typesafe::Question::choice("pick", {{"a", "A"}, {"b", "B"}})}};
};

TEST_F(JudgeHttp, AGoodReplyIsCheckedAndTheRequestCarriesTheSession) {
  server.enqueue(Reply::json(200, R"({"answers":{"q":{"type":"choice","choice":"b","probabilities":{"a":0.2,"b":0.8},)"
                                  R"("confidence":0.7}}})"));
  auto r = typesafe::judge(json{{"k", "v"}}, qs, "verdict");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("q").choice, "b");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/systemone");
  EXPECT_EQ(req.header("Authorization"), "Bearer sess-1");
  EXPECT_EQ(req.header("x-nimbo-purpose"), "verdict");
  EXPECT_TRUE(req.body.starts_with(R"({"model":"kiv-latest","state":{"k":"v"},"questions":)")) << req.body;
}

// The judge's request is on the egress log as the others are: the state it
// was sent, and for the app's own questions only the line with their length.
TEST_F(JudgeHttp, TheLogShowsTheStateAndOnlyTheLengthOfTheQuestions) {
  egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
  server.enqueue(Reply::json(200, R"({"answers":{"q":{"type":"choice","choice":"b","probabilities":{"a":0.2,"b":0.8},)"
                                  R"("confidence":0.7}}})"));
  typesafe::Questions asked{{"q", typesafe::Question::choice("Does the reply settle it? ünïcode", {{"a", "Yes"}, {"b", "No"}})}};
  ASSERT_TRUE(typesafe::judge(json{{"new_email", "Sure, I'll send it Friday"}}, asked, "mail_resolves"));
  std::vector<egress::Pending> rows;
  egress::flush_with([&](const egress::Pending& p) { rows.push_back(p); }, [](int64_t) {});
  ASSERT_EQ(rows.size(), 1u);
  const std::string sent_questions = json::parse(server.requests().at(0).body)["questions"].dump();
  EXPECT_EQ(rows[0].purpose, "mail_resolves");
  EXPECT_EQ(rows[0].body, fmt::format("[Nimbo's own instructions to the model: {} characters, none of them yours]\n\n"
                                      R"(USER: {{"new_email":"Sure, I'll send it Friday"}})",
                                      text::char_count(sent_questions)));
  EXPECT_EQ(rows[0].body.find("settle"), std::string::npos) << rows[0].body;
}

TEST_F(JudgeHttp, FailuresBecomeTheirSentences) {
  server.enqueue(Reply::json(500, "down"));
  EXPECT_EQ(typesafe::judge(json::object(), qs, "p").error(), "judge returned HTTP 500 Internal Server Error: down");
  server.enqueue(Reply::json(200, "{not json"));
  EXPECT_TRUE(typesafe::judge(json::object(), qs, "p").error().starts_with("bad reply from the judge: "));
  server.enqueue(Reply::json(200, R"({"answers":{"q":{"type":"choice","choice":"a","probabilities":{"a":0.5,"b":0.45},)"
                                  R"("confidence":0.5}}})"));
  EXPECT_EQ(typesafe::judge(json::object(), qs, "p").error(),
            "judge answer for q is invalid: probabilities do not sum to 1");
  // A 401 signs the user out; the next call has no session to send.
  server.enqueue(Reply::json(401, "expired"));
  EXPECT_EQ(typesafe::judge(json::object(), qs, "p").error(), "judge returned HTTP 401 Unauthorized: expired");
  EXPECT_FALSE(backend::session_token());
  EXPECT_EQ(typesafe::judge(json::object(), qs, "p").error(), backend::kNotSignedIn);
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(JudgeHttp, ASlowReplyEndsAtTheTimeOut) {
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}}).piece("{").stall());
  typesafe::PostRequest req{server.base_url() + "/v1/systemone", {}, "{}", std::chrono::milliseconds(300)};
  auto r = typesafe::post_over_http(req);
  EXPECT_FALSE(r);
}

TEST_F(JudgeHttp, NoTokenLeavesOverPlainHttpToAnotherMachine) {
  typesafe::PostRequest req{"http://192.0.2.1/v1/systemone", {{"Authorization", "Bearer sess-1"}}, "{}",
                            std::chrono::milliseconds(300)};
  auto r = typesafe::post_over_http(req);
  ASSERT_FALSE(r);
}

}  // namespace
