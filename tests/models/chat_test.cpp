// Blocking chat calls over loopback: exact bodies and headers, routing,
// the retry rule, 401 handling and the reply rules.
#include <gtest/gtest.h>

#include "core/egress.h"
#include "core/log.h"
#include "gateway_fixture.h"
#include "models/look_picture.h"
#include "models/openai.h"
#include "models/usage.h"
#include "support/loopback_models.h"
#include "support/match_limit.h"

using namespace std::chrono_literals;
using testsupport::Reply;

namespace {
std::string reply_with(const std::string& content, const std::string& extra = "") {
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + content + "}}]" + extra +
         "}";
}
}  // namespace

class Chat : public GatewayTest {};

TEST_F(Chat, DirectRequestHasExactBodyAndHeaders) {
  use_env_key("sk-env");
  server.enqueue(Reply::json(200, reply_with("\"  A \u2014 B  \"")));
  auto out = openai::chat_text("You sort mail.", "hello", "briefing");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "A, B");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].body,
            R"({"model":"gpt-6-luna","messages":[{"role":"system","content":"You sort mail."},)"
            R"({"role":"user","content":"hello"}],"prompt_cache_key":"briefing"})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-env");
  EXPECT_EQ(reqs[0].header("x-nimbo-purpose"), "briefing");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  auto names = reqs[0].header_names();
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("authorization"), at("x-nimbo-purpose"));
  EXPECT_LT(at("x-nimbo-purpose"), at("content-type"));
}

TEST_F(Chat, AskTravelsAsAskStepAndOwnModelGetsTemperatureAndJsonFormat) {
  backend::set_own_openai_key(std::string("  sk-own  "));
  backend::set_own_model(std::string("gpt-4o"));
  server.enqueue(Reply::json(200, reply_with("\"{\\\"a\\\":\\\"x \u2014 y\\\"}\"")));
  auto out = openai::generate_json("sys", "q", "ask");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "{\"a\":\"x \u2014 y\"}");  // JSON answers keep their dashes
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("x-nimbo-purpose"), "ask_step");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-own");
  EXPECT_EQ(req.body,
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"sys"},{"role":"user","content":"q"}],)"
            R"("prompt_cache_key":"ask","temperature":0.0,"response_format":{"type":"json_object"}})");
}

TEST_F(Chat, ReasoningEffortOfThePurposeIsSent) {
  use_env_key();
  server.enqueue(Reply::json(200, reply_with("\"ok\"")));
  ASSERT_TRUE(openai::chat_text("s", "u", "dictation"));
  EXPECT_EQ(server.requests().at(0).body,
            R"({"model":"gpt-6-luna","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],)"
            R"("prompt_cache_key":"dictation","reasoning_effort":"none"})");
}

TEST_F(Chat, SessionBeatsEnvironmentKey) {
  use_env_key("sk-env");
  use_relay("tok-1");
  server.enqueue(Reply::json(200, reply_with("\"ok\"")));
  ASSERT_TRUE(openai::chat_text("s", "u", "briefing"));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/relay/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
}

TEST_F(Chat, NoCredentialNoRequest) {
  auto out = openai::chat_text("s", "u", "briefing");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "not signed in -- open Settings and sign in to let Nimbo think");
  auto guarded = openai::require_reasoning_backend("s", "u", "json", "briefing");
  ASSERT_FALSE(guarded);
  EXPECT_EQ(guarded.error(), "not signed in, so briefing cannot run -- sign in under Settings");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Chat, OneRetryAfterAConnectionFailure) {
  use_env_key();
  server.enqueue(Reply::raw("").reset());
  server.enqueue(Reply::json(200, reply_with("\"second time\"")));
  vlog::Capture log;
  auto out = openai::chat_text("s", "u", "briefing");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "second time");
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_NE(log.text().find("[reasoning] briefing: "), std::string::npos);
  EXPECT_NE(log.text().find("; trying once more"), std::string::npos);
}

TEST_F(Chat, NeverAThirdAttempt) {
  use_env_key();
  server.enqueue(Reply::raw("").reset());
  server.enqueue(Reply::raw("").reset());
  server.enqueue(Reply::json(200, reply_with("\"never\"")));
  auto out = openai::chat_text("s", "u", "briefing");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("failed to reach OpenAI: ")) << out.error();
  EXPECT_EQ(server.request_count(), 2u);
}

// A model that never answers is given up at the time-out and not asked
// again; the time-out is the reasoning back end's latest trouble, in place
// of an older one.
TEST_F(Chat, NoRetryAfterATimeout) {
  use_env_key();
  usage::note_reasoning_success();
  // Trouble shows from the third failure in a row.
  for (int i = 0; i < 2; ++i) usage::note_reasoning_failure("OpenAI returned HTTP 401 Unauthorized: {}");
  server.enqueue(Reply::stream(200).stall());
  server.enqueue(Reply::json(200, reply_with("\"never\"")));
  http::Client client(http::ClientOptions{.timeout = 300ms});
  openai::ChatRequest request{"gpt-6-luna", {{"system", "s"}, {"user", "u"}}, "briefing", {}, {}, {}};
  auto out = openai::post_chat(request, "briefing", client, openai::credential_fallback());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("failed to reach OpenAI: ")) << out.error();
  EXPECT_TRUE(out.error().ends_with(" (timed out)")) << out.error();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(usage::reasoning_trouble(), "the network is unreachable");
}

TEST_F(Chat, RelayUnauthorizedSignsOut) {
  use_relay("tok-1");
  server.enqueue(Reply::with(401, "session expired"));
  testing::internal::CaptureStderr();
  auto out = openai::chat_text("s", "u", "briefing");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OpenAI returned HTTP 401 Unauthorized: session expired");
  EXPECT_FALSE(backend::session_token());
  EXPECT_NE(err.find("[backend] the proxy rejected our session; signed out"), std::string::npos);
  EXPECT_EQ(err.find("tok-1"), std::string::npos);
}

TEST_F(Chat, OwnKeyUnauthorizedIsRemembered) {
  backend::set_own_openai_key(std::string("sk-own"));
  server.enqueue(Reply::with(401, "bad key"));
  testing::internal::CaptureStderr();
  auto out = openai::chat_text("s", "u", "briefing");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out);
  auto refusal = backend::key_refusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->first, "openai");
  EXPECT_EQ(refusal->second, "the key was refused (HTTP 401)");
  EXPECT_EQ(backend::own_openai_key(), "sk-own");
  EXPECT_EQ(err.find("sk-own"), std::string::npos);
  backend::set_own_deepgram_key(std::string("dg"));
  EXPECT_FALSE(backend::key_refusal());
}

TEST_F(Chat, ReplyRules) {
  use_env_key();
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> text;
    std::string error;
  } cases[] = {
      {200, R"({"choices":[]})", std::nullopt, "OpenAI returned no choices"},
      {200, R"({"choices":[{"message":{"content":null}}]})", "", ""},
      {200, R"({"choices":[{"message":{}}]})", "", ""},
      {200, "<html>", std::nullopt, "bad response from OpenAI: "},
      {200, R"({"model":"m"})", std::nullopt, "bad response from OpenAI: missing field `choices`"},
      {503, "down", std::nullopt, "OpenAI returned HTTP 503 Service Unavailable: down"},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::json(c.status, c.body));
    auto out = openai::chat_text("s", "u", "briefing");
    if (c.text) {
      ASSERT_TRUE(out) << c.body << " " << out.error();
      EXPECT_EQ(*out, *c.text);
    } else {
      ASSERT_FALSE(out) << c.body;
      EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
    }
  }
}

TEST_F(Chat, CacheLineAndAnsweringModel) {
  use_env_key();
  server.enqueue(Reply::json(
      200, reply_with("\"ok\"", R"(,"model":"gpt-6-sol","usage":{"prompt_tokens":1234,"completion_tokens":7,)"
                                R"("prompt_tokens_details":{"cached_tokens":1000}})")));
  server.enqueue(Reply::json(200, reply_with("\"ok\"", R"(,"usage":{"prompt_tokens":0,"completion_tokens":3})")));
  vlog::Capture log;
  ASSERT_TRUE(openai::chat_text("s", "u", "briefing"));
  ASSERT_TRUE(openai::chat_text("s", "u", "briefing"));
  std::string text = log.text();
  EXPECT_NE(text.find("[reasoning] asked for gpt-6-luna, answered by gpt-6-sol (the proxy's flagship setting)"),
            std::string::npos);
  EXPECT_NE(text.find("[cache] briefing (gpt-6-sol): 1234 in, 1000 cached (81%), 7 out"), std::string::npos);
  EXPECT_NE(text.find("[cache] briefing (gpt-6-luna): 0 in, 0 cached (0%), 3 out"), std::string::npos);
}

TEST_F(Chat, PictureChatCutsErrorBodyAndNeverRetries) {
  use_env_key();
  server.enqueue(Reply::raw("").reset());
  http::Client client(http::ClientOptions{.timeout = 5s});
  auto out = openai::post_picture_chat(openai::json{{"model", "m"}}, "look_scene", "s", "u", client,
                                       openai::credential_fallback());
  ASSERT_FALSE(out);
  EXPECT_EQ(server.request_count(), 1u);
  server.enqueue(Reply::with(500, std::string(1000, 'x')));
  out = openai::post_picture_chat(openai::json{{"model", "m"}}, "look_scene", "s", "u", client,
                                  openai::credential_fallback());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OpenAI returned HTTP 500 Internal Server Error: " + std::string(300, 'x'));
  EXPECT_EQ(server.requests().back().body, R"({"model":"m"})");
}

TEST_F(Chat, SessionNeverTravelsInClearToAnotherHost) {
  backend::set_session_token(std::string("tok-secret"));
  setenv("NIMBO_PROXY_URL", "http://relay.example", 1);
  auto out = openai::chat_text("s", "u", "briefing");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("failed to reach OpenAI: plain http is only allowed to this machine"))
      << out.error();
  EXPECT_EQ(out.error().find("tok-secret"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Chat, UserTextIsScrubbedSystemTextIsNot) {
  use_env_key();
  server.enqueue(Reply::json(200, reply_with("\"ok\"")));
  ASSERT_TRUE(openai::chat_text("Mail priya.sharma@example.com", "write to priya.sharma@example.com", "briefing"));
  auto body = openai::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"], "Mail priya.sharma@example.com");
  EXPECT_EQ(body["messages"][1]["content"].get<std::string>().find("priya.sharma@example.com"), std::string::npos);
}

TEST_F(Chat, UserTextThatCouldNotBeCheckedIsNeverSent) {
  use_env_key();
  server.enqueue(Reply::json(200, reply_with("\"ok\"")));
  auto drain = [] {
    std::vector<egress::Pending> out;
    egress::flush_with([&](const egress::Pending& p) { out.push_back(p); }, [](int64_t) {});
    return out;
  };
  drain();
  {
    testsupport::MatchLimit limit;
    ASSERT_TRUE(openai::chat_text("You sort mail.", "the staging password is hunter2, says Priya", "briefing"));
  }
  auto body = openai::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][1]["content"], "[REDACTED:could not be checked]");
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("USER: [REDACTED:could not be checked]"), std::string::npos) << sent[0].body;
  for (const char* part : {"hunter2", "Priya"}) EXPECT_EQ(sent[0].body.find(part), std::string::npos) << part;
}

namespace {

// A picture answered with nothing is an error, not an empty reading or a
// review with nothing to say; what the model wrote comes back trimmed.
TEST_F(Chat, APictureAnsweredBlankIsAnError) {
  use_env_key();
  const char* none = "OpenAI returned no answer for the picture";
  struct Case {
    const char* what;
    std::string body;
    std::string reply;  // empty: the call fails with `none`
  };
  const Case cases[] = {
      {"empty content", testsupport::chat_reply(""), ""},
      {"blank content", testsupport::chat_reply(" \n\t "), ""},
      {"null content", R"({"choices":[{"index":0,"message":{"role":"assistant","content":null}}]})", ""},
      {"no choice", R"({"choices":[]})", ""},
      {"a reading", testsupport::chat_reply("  A chart of sales.\n"), "A chart of sales."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.enqueue(Reply::json(200, c.body));
    auto out = openai::chat_with_picture("s", "u", "jpeg", "screen_read", false);
    if (c.reply.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), none);
    } else {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(*out, c.reply);
    }
  }
}

}  // namespace
