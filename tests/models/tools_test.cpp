// The answer loop with tools and the per-thread answer context.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "gateway_fixture.h"
#include "models/openai.h"

using openai::json;
using testsupport::Reply;

namespace {

std::string calls_reply(const std::vector<std::string>& names, const std::string& content = "null") {
  json calls = json::array();
  for (size_t i = 0; i < names.size(); ++i)
    calls.push_back(json{{"id", "call" + std::to_string(i)},
                         {"type", "function"},
                         {"function", {{"name", names[i]}, {"arguments", i == 0 ? "{\"x\":1}" : "oops"}}}});
  json msg = {{"tool_calls", calls}};
  msg["content"] = json::parse(content);
  return json{{"choices", json::array({json{{"message", msg}}})}}.dump();
}

std::string text_reply(const std::string& text) {
  return json{{"choices", json::array({json{{"message", {{"content", text}}}}})}}.dump();
}

json tool(const std::string& name) { return json{{"type", "function"}, {"function", {{"name", name}}}}; }

}  // namespace

class Tools : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    use_env_key();
    openai::remember_effort(std::string("none"));  // as if nothing was remembered
  }
  std::vector<json> bodies() {
    std::vector<json> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
  }
  std::vector<std::string> ran;
  openai::ToolRunner runner = [this](const std::string& name, const json& args) {
    ran.push_back(name + args.dump());
    return std::string("result of ") + name;
  };
};

TEST_F(Tools, ModelThatKeepsCallingToolsRunsOutOfSteps) {
  server.set_fallback(Reply::json(200, calls_reply({"search"})));
  auto out = openai::answer_with_tools("sys", "q", {tool("search")}, "ask", runner, openai::ToolSteps::standard());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "the model kept asking for more and never answered");
  auto b = bodies();
  ASSERT_EQ(b.size(), 5u);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(b[r]["tools"].size(), 1u) << r;
    EXPECT_EQ(b[r]["reasoning_effort"], "none") << r;
  }
  EXPECT_TRUE(b[4]["tools"].empty());
  EXPECT_EQ(b[4].count("reasoning_effort"), 0u);
  EXPECT_EQ(ran.size(), 5u);  // the last step's calls still run
}

TEST_F(Tools, MoreToolsStepsRaiseTheLimitThreeTimesAtMost) {
  server.set_fallback(Reply::json(200, calls_reply({"more_tools"})));
  auto out = openai::answer_with_tools("s", "q", {tool("more_tools")}, "ask", runner, openai::ToolSteps::standard());
  ASSERT_FALSE(out);
  EXPECT_EQ(server.request_count(), 8u);

  size_t before = server.request_count();
  server.set_fallback(Reply::json(200, calls_reply({"more_tools", "search"})));
  out = openai::answer_with_tools("s", "q", {tool("more_tools")}, "ask", runner, openai::ToolSteps::standard());
  ASSERT_FALSE(out);
  EXPECT_EQ(server.request_count() - before, 5u);
}

TEST_F(Tools, ConversationGrowsAndFinalAnswerIsTheLastText) {
  server.enqueue(Reply::json(200, calls_reply({"search", "open"}, "\"Let me look.\"")));
  server.enqueue(Reply::json(200, text_reply("  Found it \u2014 here.  ")));
  vlog::Capture log;
  auto out = openai::answer_with_tools("sys", "q", {tool("search"), tool("open")}, "ask", runner,
                                       openai::ToolSteps::standard());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Found it, here.");
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], "search{\"x\":1}");
  EXPECT_EQ(ran[1], "open{}");  // arguments that are not JSON become {}
  auto b = bodies();
  ASSERT_EQ(b.size(), 2u);
  const json& msgs = b[1]["messages"];
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[2]["role"], "assistant");
  EXPECT_EQ(msgs[2]["content"], "Let me look.");
  EXPECT_EQ(msgs[2]["tool_calls"][1]["function"]["arguments"], "oops");
  EXPECT_EQ(msgs[3], (json{{"role", "tool"}, {"tool_call_id", "call0"}, {"content", "result of search"}}));
  EXPECT_EQ(msgs[4]["tool_call_id"], "call1");
  // The arguments may hold captured text: withheld unless content logging is on.
  EXPECT_NE(log.text().find("[ask] tool search(<7 bytes withheld>) -> 16 chars"), std::string::npos);
}

TEST_F(Tools, ExtraToolsOpenedByAToolAreOfferedOnce) {
  server.enqueue(Reply::json(200, calls_reply({"more_tools"})));
  server.enqueue(Reply::json(200, text_reply("done")));
  openai::ToolRunner opener = [](const std::string&, const json&) {
    openai::add_extra_tools({tool("search"), tool("calendar")});
    return std::string("opened");
  };
  auto out = openai::answer_with_tools("s", "q", {tool("more_tools"), tool("search")}, "ask", opener,
                                       openai::ToolSteps::standard());
  ASSERT_TRUE(out) << out.error();
  auto b = bodies();
  ASSERT_EQ(b[1]["tools"].size(), 3u);
  EXPECT_EQ(b[1]["tools"][2]["function"]["name"], "calendar");
}

TEST_F(Tools, RememberedEffortAndDeepPolicy) {
  openai::remember_effort(std::string("low"));
  server.enqueue(Reply::json(200, text_reply("a")));
  ASSERT_TRUE(openai::answer_with_tools("s", "q", {tool("t")}, "ask", runner, openai::ToolSteps::standard()));
  server.enqueue(Reply::json(200, text_reply("b")));
  ASSERT_TRUE(openai::answer_with_tools("s", "q", {}, "ask", runner, openai::ToolSteps::standard()));
  server.enqueue(Reply::json(200, calls_reply({"t"})));
  server.enqueue(Reply::json(200, text_reply("c")));
  ASSERT_TRUE(openai::answer_with_tools("s", "q", {tool("t")}, "prep_research", runner,
                                        openai::ToolSteps::deep_with(1)));
  auto b = bodies();
  EXPECT_EQ(b[0]["reasoning_effort"], "low");
  EXPECT_EQ(b[1].count("reasoning_effort"), 0u);  // no tools offered
  EXPECT_EQ(b[2]["reasoning_effort"], "medium");
  EXPECT_EQ(b[3]["reasoning_effort"], "medium");
  EXPECT_TRUE(b[3]["tools"].empty());
}

TEST_F(Tools, StoppedChatAndRefusedAct) {
  openai::request_stop("c9");
  auto stopped = openai::with_answer_context("c9", nullptr, [&](int64_t) {
    return openai::answer_with_tools("s", "q", {}, "ask", runner, openai::ToolSteps::standard());
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  EXPECT_EQ(server.request_count(), 0u);
  openai::clear_stop("c9");

  server.enqueue(Reply::json(200, calls_reply({"send_mail"})));
  openai::ToolRunner refusing = [](const std::string&, const json&) {
    openai::set_act_refused(true);
    return std::string("refused");
  };
  auto out = openai::answer_with_tools("s", "q", {tool("send_mail")}, "ask", refusing, openai::ToolSteps::standard());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "abandoned: this answer needs to act, and this run may not");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Tools, AnswerContextIsPerThreadAndRestored) {
  EXPECT_FALSE(openai::current_chat());
  auto outer = openai::replace_current_chat("outer");
  EXPECT_FALSE(outer);
  std::string seen_chat;
  bool had_sink = false;
  int64_t now = openai::with_answer_context("inner", [](const std::string&) {}, [&](int64_t now_ms) {
    seen_chat = openai::current_chat().value_or("");
    had_sink = openai::text_sink().has_value();
    openai::add_extra_tools({tool("x")});
    std::thread other([] {
      EXPECT_FALSE(openai::current_chat());
      EXPECT_TRUE(openai::take_extra_tools().empty());
    });
    other.join();
    return now_ms;
  });
  EXPECT_GT(now, 0);
  EXPECT_EQ(seen_chat, "inner");
  EXPECT_TRUE(had_sink);
  EXPECT_FALSE(openai::text_sink());
  EXPECT_EQ(openai::current_chat(), "outer");
  openai::restore_current_chat(std::nullopt);
  openai::take_extra_tools();
}
