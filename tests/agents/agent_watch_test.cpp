// Telling an agent of an event against a loopback back end: the request it
// sends (path with the id kept in one segment, session, body), what a
// refusal, a broken answer and a signed-out user give, and the background
// form.
#include "agents/agent_watch.h"

#include "core/rt.h"
#include "tests/agents/agents_client_fixture.h"

namespace {

using namespace agents_test;

struct AgentWatch : AgentsBench {};

TEST_F(AgentWatch, PostsTheEventAndAnswersTheBackEndsJson) {
  const json event = {{"kind", "clips"}, {"folder", "Trip"}, {"clips", 3}};
  struct Case {
    const char* what;
    Reply reply;
    std::string want;  // the answer's JSON text, or the error
  } cases[] = {
      {"posted", Reply::json(200, R"({"posted":true})"), R"({"posted":true})"},
      {"refused", Reply::json(409, R"({"error":"That agent is busy."})"), "That agent is busy."},
      {"server trouble", Reply::json(500, R"({"error":"db down"})"), agents::kOurSide},
      {"not JSON", Reply::with(200, "<html>"), "<error>"},
  };
  for (auto& c : cases) {
    server.enqueue(c.reply);
    auto got = rt::block_on(agent_watch::send_event("a/b", event));
    if (std::string(c.want) == "<error>")
      EXPECT_FALSE(got) << c.what;
    else
      EXPECT_EQ(got ? got->dump() : got.error(), c.want) << c.what;
  }
  ASSERT_EQ(server.requests().size(), 4u);
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/agents/a%2Fb/event");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(json::parse(r.body), json({{"event", event}}));
  }
}

TEST_F(AgentWatch, SignedOutOrUnnamedNothingIsSent) {
  auto unnamed = rt::block_on(agent_watch::send_event("..", json::object()));
  ASSERT_FALSE(unnamed);
  backend::set_session_token(std::nullopt);
  auto out = rt::block_on(agent_watch::send_event("a", json::object()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), agents::kSignInFirst);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentWatch, TheBackgroundFormSendsWithoutWaiting) {
  server.enqueue(Reply::json(403, R"({"error":"No such agent."})"));
  nlohmann::ordered_json event;
  event["kind"] = "meeting";
  event["person"] = "Ann";
  agent_watch::send_event_later("a1", event);
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(json::parse(server.requests()[0].body), json({{"event", {{"kind", "meeting"}, {"person", "Ann"}}}}));
}

}  // namespace
