// Streamed steps over loopback: event parsing, tool-call merging, split
// characters, the plain fallback, the effort fallback and stops.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "gateway_fixture.h"
#include "models/openai.h"
#include "models/usage.h"

using namespace std::chrono_literals;
using openai::json;
using testsupport::Reply;

class Stream : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    use_env_key();
  }
  openai::ToolsRequest request(std::optional<std::string> effort = std::nullopt) {
    openai::ToolsRequest r;
    r.model = "gpt-6-luna";
    r.messages = {json{{"role", "user"}, {"content", "q"}}};
    r.tools = {json{{"type", "function"}, {"function", {{"name", "f"}}}}};
    r.prompt_cache_key = "ask";
    r.reasoning_effort = std::move(effort);
    return r;
  }
  Result<openai::ChatResponse> run(openai::ToolsRequest& r, const openai::TextSink* sink,
                                   std::optional<std::string> chat = std::nullopt) {
    http::Client client(http::ClientOptions{.timeout = 20s});
    return openai::stream_chat(sink, "ask", client, openai::credential_fallback(), r, chat);
  }
  std::vector<std::string> shown;
  openai::TextSink sink = [this](const std::string& t) { shown.push_back(t); };
};

TEST_F(Stream, EventsToolCallsAndSplitCharacters) {
  std::string cafe = "caf\xc3\xa9";
  server.enqueue(Reply::stream(200)
                     .piece(": comment\r\nevent: message\r\n")
                     .piece("data: {\"model\":\"gpt-6-luna\",\"choices\":[{\"delta\":{\"content\":\"Hi \u2014 \"}}]}\r\n")
                     // The é is cut between two pieces.
                     .piece("data:{\"choices\":[{\"delta\":{\"content\":\"" + cafe.substr(0, 4), 5ms)
                     .piece(cafe.substr(4) + "\"}}]}\n\n", 5ms)
                     .piece("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c0\","
                            "\"function\":{\"name\":\"sea\",\"arguments\":\"{\\\"q\\\":\"}}]}}]}\n")
                     .piece("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"c1\","
                            "\"function\":{\"name\":\"other\",\"arguments\":\"{}\"}}]}}]}\n")
                     .piece("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,"
                            "\"function\":{\"name\":\"rch\",\"arguments\":\"1}\"}}]}}]}\n")
                     .piece("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":2}}\n")
                     .piece("data: [DONE]\n"));
  auto r = request("none");
  auto out = run(r, &sink);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(server.request_count(), 1u);
  const auto& msg = out->choices.at(0).message;
  EXPECT_EQ(msg.content, "Hi \u2014 " + cafe);
  ASSERT_TRUE(msg.tool_calls);
  ASSERT_EQ(msg.tool_calls->size(), 2u);
  EXPECT_EQ((*msg.tool_calls)[0].id, "c0");
  EXPECT_EQ((*msg.tool_calls)[0].function.name, "search");
  EXPECT_EQ((*msg.tool_calls)[0].function.arguments, "{\"q\":1}");
  EXPECT_EQ((*msg.tool_calls)[1].function.name, "other");
  EXPECT_EQ(out->model, "gpt-6-luna");
  EXPECT_EQ(out->usage->prompt_tokens, 5);
  // One sink call per content delta, the whole text so far, dashes made plain.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "Hi");
  EXPECT_EQ(shown[1], "Hi, " + cafe);

  auto body = json::parse(server.requests()[0].body);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], (json{{"include_usage", true}}));
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "ask_step");
}

TEST_F(Stream, LinesNestedTooDeepAreSkipped) {
  // Copying a value this deep would overflow the stack; the whole line is
  // skipped, its text too.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const std::string lines[] = {
      "data: {\"usage\":{\"prompt_tokens\":1,\"x\":" + deep + "}}\n",
      "data: {\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"lost \",\"x\":" + deep + "}}]}\n",
  };
  for (const auto& line : lines) {
    server.enqueue(Reply::stream(200)
                       .piece(line)
                       .piece("data: {\"choices\":[{\"delta\":{\"content\":\"the answer\"}}]}\n")
                       .piece("data: [DONE]\n"));
    const size_t before = server.request_count();
    auto r = request();
    auto out = run(r, &sink);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(server.request_count() - before, 1u);  // streamed, no plain fallback
    EXPECT_EQ(out->choices.at(0).message.content, "the answer");
    EXPECT_FALSE(out->usage);
  }
}

// A stream that ends without an answer, or that would never end (a line
// or a whole stream too long), is given up for the plain request.
TEST_F(Stream, AStreamWithoutAnAnswerFallsBackToPlain) {
  std::string comments;
  const std::string comment = ": " + std::string(1000, 'k') + "\n";
  while (comments.size() <= (size_t{64} << 20)) comments += comment;
  const struct {
    Reply sent;
    const char* why;
  } cases[] = {
      {Reply::stream(200).piece("data: {\"choices\":[{\"delta\":{}}]}\n"), "the stream ended before an answer"},
      {Reply::stream(200).piece("data: " + std::string(size_t{2} << 20, 'x')).stall(),
       "a line of the answer stream went past 1 MB"},
      {Reply::stream(200).piece(comments).stall(), "the answer stream went past 64 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const size_t before = server.request_count();
    server.enqueue(c.sent);
    server.enqueue(Reply::json(200, R"({"choices":[{"message":{"content":"plain"}}]})"));
    vlog::Capture log;
    auto r = request();
    auto out = run(r, &sink);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->choices[0].message.content, "plain");
    EXPECT_NE(log.text().find(fmt::format("[ask] streaming did not work ({}); asking again without it", c.why)),
              std::string::npos)
        << log.text();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(json::parse(reqs.back().body).count("stream"), 0u);
  }
}

// A stream that breaks off after some of its text was shown is a failure,
// not a shorter answer, and is not asked again (the text is on the page
// already); one that broke off inside a tool call showed nothing and is
// asked again whole.
TEST_F(Stream, AStreamThatDoesNotFinishIsNoAnswer) {
  const std::string text = "data: {\"choices\":[{\"delta\":{\"content\":\"partial\"}}]}\n";
  const std::string call =
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c0\",\"function\":{\"name\":\"f\","
      "\"arguments\":\"{\\\"q\\\":\"}}]}}]}\n";
  const struct {
    const char* name;
    Reply sent;
    const char* error;  // null: asked again without streaming
  } cases[] = {
      {"text, then the end of the body", Reply::stream(200).piece(text).piece("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}"),
       "the answer was cut short before its end"},
      {"text, then a reset", Reply::stream(200).piece(text).reset(), "the answer was cut short before its end ("},
      {"half a tool call", Reply::stream(200).piece(call), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.request_count();
    server.enqueue(c.sent);
    if (!c.error) server.enqueue(Reply::json(200, R"({"choices":[{"message":{"content":"plain"}}]})"));
    shown.clear();
    auto r = request();
    auto out = run(r, &sink);
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
      EXPECT_EQ(shown, std::vector<std::string>{"partial"});
      EXPECT_EQ(server.request_count() - before, 1u);
    } else {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->choices[0].message.content, "plain");
      EXPECT_FALSE(out->choices[0].message.tool_calls);
      EXPECT_EQ(server.request_count() - before, 2u);
    }
  }
}

// Neither the stream nor the plain request answers: the time-out of the
// plain request is what the user is told and the reasoning trouble noted.
TEST_F(Stream, AModelThatNeverAnswersIsNotedAsTrouble) {
  usage::note_reasoning_success();
  // Trouble shows from the third failure in a row.
  for (int i = 0; i < 2; ++i) usage::note_reasoning_failure("OpenAI returned HTTP 503 Service Unavailable: {}");
  server.enqueue(Reply::stream(200).stall());
  server.enqueue(Reply::stream(200).stall());
  auto r = request();
  http::Client client(http::ClientOptions{.timeout = 300ms});
  auto out = openai::stream_chat(&sink, "ask", client, openai::credential_fallback(), r, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("failed to reach OpenAI: ") && out.error().ends_with(" (timed out)")) << out.error();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(usage::reasoning_trouble(), "the network is unreachable");
}

TEST_F(Stream, StopDuringStallEndsWithoutFallback) {
  server.enqueue(Reply::stream(200).piece("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n").stall());
  openai::clear_stop("chat-1");
  std::thread stopper([&] {
    server.wait_for_stall();
    while (shown.empty()) std::this_thread::yield();
    openai::request_stop("chat-1");
  });
  auto r = request();
  auto out = run(r, &sink, std::string("chat-1"));
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "stopped");
  EXPECT_EQ(server.request_count(), 1u);
  openai::clear_stop("chat-1");
}

TEST_F(Stream, StopList) {
  openai::request_stop("c");
  openai::request_stop("c");
  EXPECT_TRUE(openai::is_stopped("c"));
  EXPECT_FALSE(openai::is_stopped("c2"));
  openai::clear_stop("c");
  EXPECT_FALSE(openai::is_stopped("c"));
}

TEST_F(Stream, EffortFallbackTriesTheOthersAndRemembers) {
  struct Case {
    const char* refused;
    std::vector<std::optional<std::string>> tried;
  } cases[] = {
      {"none", {std::string("low"), std::nullopt}},
      {"medium", {std::string("none"), std::string("low"), std::nullopt}},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::with(400, R"({"error":"reasoning_effort is not supported with tools"})"));
    for (size_t i = 0; i + 1 < c.tried.size(); ++i)
      server.enqueue(Reply::with(400, R"({"error":"reasoning not allowed"})"));
    server.enqueue(Reply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    size_t before = server.request_count();
    vlog::Capture log;
    auto r = request(c.refused);
    auto out = run(r, nullptr);
    ASSERT_TRUE(out) << out.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size() - before, c.tried.size() + 1);
    for (size_t i = 0; i < c.tried.size(); ++i) {
      auto body = json::parse(reqs[before + 1 + i].body);
      if (c.tried[i])
        EXPECT_EQ(body.value("reasoning_effort", ""), *c.tried[i]);
      else
        EXPECT_EQ(body.count("reasoning_effort"), 0u);
    }
    EXPECT_NE(log.text().find(std::string("[ask] the model refused thinking setting \"") + c.refused +
                              "\" with tools; no setting works, kept"),
              std::string::npos)
        << log.text();
    auto remembered = openai::effort_fallback();
    ASSERT_TRUE(remembered);
    EXPECT_FALSE(*remembered);
  }
}

TEST_F(Stream, PlainBadRequestWithoutEffortQuestion) {
  server.enqueue(Reply::with(400, "bad tools"));
  server.enqueue(Reply::with(400, "mentions reasoning_effort"));
  auto with_effort = request("none");
  auto out = run(with_effort, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OpenAI returned HTTP 400 Bad Request: bad tools");
  auto without = request();
  out = run(without, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OpenAI returned HTTP 400 Bad Request: mentions reasoning_effort");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(Stream, StreamedUnauthorizedLeavesSessionPlainOneSignsOut) {
  unsetenv("OPENAI_API_KEY");
  use_relay("tok");
  server.enqueue(Reply::with(401, "no"));
  server.enqueue(Reply::with(401, "no"));
  auto r = request();
  testing::internal::CaptureStderr();
  auto out = run(r, &sink);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OpenAI returned HTTP 401 Unauthorized: no");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/relay/v1/chat/stream");
  EXPECT_EQ(reqs[1].target, "/relay/v1/chat/completions");
  EXPECT_FALSE(backend::session_token());
}
