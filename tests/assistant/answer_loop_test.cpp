#include <gtest/gtest.h>

#include "storage/loops/loops.h"
#include "tools_fixture.h"

namespace {

using json = nlohmann::json;
using testsupport::Reply;
using tools_test::ToolsTest;

std::string sse(const json& delta) { return "data: " + json{{"choices", {{{"delta", delta}}}}}.dump() + "\n\n"; }
json call_delta(int index, const std::string& id, const std::string& name, const std::string& args) {
  return {{"tool_calls", {{{"index", index}, {"id", id}, {"type", "function"},
                           {"function", {{"name", name}, {"arguments", args}}}}}}};
}

std::vector<std::string> offered(const json& body) {
  std::vector<std::string> out;
  for (const auto& t : body["tools"]) out.push_back(t["function"]["name"]);
  return out;
}

// A typed answer through the real gateway: the first offer, a loop listing
// streamed in pieces, a group opened twice, strict arguments, the text.
TEST_F(ToolsTest, AnAnswerRunsItsToolsThroughTheGateway) {
  storage::NewTask t;
  t.description = "Send Ann the deck";
  t.source_app_name = "Slack";
  t.source_snippet = "deck";
  t.confidence = "high";
  auto loop = storage::insert_task_at(store, t);

  // The loop listing, its arguments split across chunks.
  server.enqueue(Reply::stream(200)
                     .piece(sse(call_delta(0, "c1", "open_loops", "{")))
                     .piece(sse({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "}"}}}}}}}))
                     .piece("data: [DONE]\n\n"));
  server.enqueue(Reply::stream(200)
                     .piece(sse(call_delta(0, "c2", "more_tools", R"({"group":" posts "})")))
                     .piece(sse(call_delta(1, "c3", "more_tools", R"({"group":" posts "})")))
                     .piece("data: [DONE]\n\n"));
  server.enqueue(Reply::stream(200)
                     .piece(sse(call_delta(0, "c4", "search_memory", R"({"query":"a","query":"b"})")))
                     .piece("data: [DONE]\n\n"));
  server.enqueue(Reply::stream(200).piece(sse({{"content", "You owe Ann the deck."}})).piece("data: [DONE]\n\n"));

  // With a sink the answer streams, as the Ask window shows it.
  std::vector<std::string> shown;
  openai::set_text_sink([&shown](const std::string& t) { shown.push_back(t); });
  auto out = openai::answer_with_tools(
      "sys", "what do I owe?", memory_tools::tools_for_request(store, false), "ask",
      [&](const std::string& name, const json& args) {
        return memory_tools::run_tool(store, vectors, name, args, memory_test::kNow);
      },
      openai::ToolSteps::standard());
  openai::clear_text_sink();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "You owe Ann the deck.");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<json> bodies;
  for (const auto& r : requests) bodies.push_back(json::parse(r.body));
  EXPECT_EQ(offered(bodies[0]).size(), 18u);
  EXPECT_EQ(offered(bodies[0]).back(), "more_tools");

  const json& msgs = bodies[1]["messages"];
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2]["tool_calls"][0]["function"]["name"], "open_loops");
  EXPECT_EQ(msgs[2]["tool_calls"][0]["function"]["arguments"], "{}");
  EXPECT_EQ(msgs[3], (json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "- [" + loop.id + "] Send Ann the deck"}}));

  auto third = offered(bodies[2]);
  EXPECT_EQ(third.size(), 21u);
  for (const char* post : {"search_x_posts", "studio_skill", "draft_x_post"})
    EXPECT_EQ(std::count(third.begin(), third.end(), post), 1) << post;

  // Repeated keys read as no arguments; the request keeps what the model sent.
  const json& last = bodies[3]["messages"];
  EXPECT_EQ(last[last.size() - 2]["tool_calls"][0]["function"]["arguments"], R"({"query":"a","query":"b"})");
  EXPECT_EQ(last.back()["content"], "search_memory needs a query.");
}

}  // namespace
