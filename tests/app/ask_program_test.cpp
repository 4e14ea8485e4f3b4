// A chat question through the real program: started headless in a
// throwaway HOME with three captured events, the model interface at a
// loopback server that answers each call by its purpose. The answer streams
// to /events, uses a tool on the way, and is stored as two turns with the
// event it drew on as source.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/events/events.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

std::string chat_reply(const std::string& content) {
  return json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})},
              {"model", "gpt-test"}}
      .dump();
}

std::string delta(const json& d) { return "data: " + json{{"choices", json::array({{{"delta", d}}})}}.dump() + "\n\n"; }

int64_t put_event(const storage::Storage& db, std::string_view app, std::string_view title, std::string_view text) {
  return storage::insert_event(db, app, std::nullopt, title, "ax", text, text, static_cast<int64_t>(text.size()), 0, 0,
                               0.5)
      .second;
}

TEST(AskProgram, ChatQuestionStreamsUsesAToolAndStoresTwoTurnsWithSources) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  int64_t atlas = 0;
  {
    auto db = storage::Storage::open();
    put_event(db, "Slack", "Lunch", "Lunch menu for the week: soup on Monday");
    atlas = put_event(db, "Slack", "Launch plans", "Atlas launch moves to 14 May");
    put_event(db, "Mail", "Travel", "Train tickets to Lyon booked for the conference");
  }

  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.set_fallback(Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  server.route("/v1/chat/completions", "intent", Reply::json(200, chat_reply(R"({"intent":"screen"})")));
  server.route("/v1/chat/completions", "ask_plan",
               Reply::json(200, chat_reply(R"({"route":"memory","memory_query":"Atlas launch"})")));
  server.route("/v1/chat/completions", "ask_step",
               Reply::stream(200)
                   .piece(delta({{"tool_calls", json::array({{{"index", 0},
                                                             {"id", "call-1"},
                                                             {"function",
                                                              {{"name", "search_memory"},
                                                               {"arguments", R"({"query":"Atlas"})"}}}}})}}))
                   .piece("data: [DONE]\n\n"));
  server.route("/v1/chat/completions", "ask_step",
               Reply::stream(200)
                   .piece(delta({{"content", "The Atlas launch "}}))
                   .piece(delta({{"content", "moves to **14 May**."}}), std::chrono::milliseconds(30))
                   .piece("data: [DONE]\n\n"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-ask",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);
  EventStream events(port, token);

  Response started = invoke(port, token, "start_chat", json::object());
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string chat_id = json::parse(started.body).get<std::string>();
  const std::string question = "When does the Atlas launch happen?";
  Response r = invoke(port, token, "send_chat", {{"chatId", chat_id}, {"question", question}});
  ASSERT_EQ(r.status, 200) << r.body << child.output();

  // 1. The reply's keys, in order.
  const json reply = json::parse(r.body);
  const auto ordered = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "summary", "answer", "sources"}));
  EXPECT_EQ(reply["kind"], "prose");
  EXPECT_EQ(reply["answer"], "The Atlas launch moves to **14 May**.");

  // 2. Progress, the growing stream and one change of the chat list.
  const std::string seen = events.read_until("chats-changed");
  EXPECT_NE(seen.find("event: chat-status"), std::string::npos) << seen;
  const auto first = seen.find("\"text\":\"The Atlas launch \"");
  const auto whole = seen.find("\"text\":\"The Atlas launch moves to **14 May**.\"");
  ASSERT_NE(first, std::string::npos) << seen;
  ASSERT_NE(whole, std::string::npos) << seen;
  EXPECT_LT(first, whole);
  EXPECT_EQ(seen.find("chats-changed"), seen.rfind("chats-changed"));

  // 3. The streamed request carries the event in CONTEXT; the second the tool result.
  std::vector<json> steps;
  for (const auto& req : server.requests())
    if (req.header("x-nimbo-purpose") == "ask_step") steps.push_back(json::parse(req.body));
  ASSERT_EQ(steps.size(), 2u) << child.output();
  const std::string prompt = steps[0]["messages"][1]["content"];
  const auto context = prompt.find("CONTEXT (memory searched for \"Atlas launch\"):");
  ASSERT_NE(context, std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Atlas launch moves to 14 May", context), std::string::npos) << prompt;
  bool tool_result = false;
  for (const auto& m : steps[1]["messages"])
    if (m["role"] == "tool" && m["tool_call_id"] == "call-1") tool_result = true;
  EXPECT_TRUE(tool_result) << steps[1].dump();

  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  // 4. Two turns, the sources name the event, the chat is named after the question.
  auto db = storage::Storage::open();
  const auto turns = storage::get_session_turns(db, chat_id);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].speaker, "user");
  EXPECT_EQ(turns[0].text, question);
  EXPECT_EQ(turns[1].speaker, "nimbo");
  ASSERT_FALSE(turns[1].sources.empty());
  EXPECT_EQ(turns[1].sources[0].event_id, atlas);
  EXPECT_EQ(turns[1].sources[0].title, "Launch plans");
  const auto chats = storage::list_chats(db, 10);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].title, question);
}

// The chat's own sentence, never the gateway's text, and the question stays
// listed with it.
TEST(AskProgram, WithoutKeyOrSessionTheChatSaysToSignInAndAsksNoModel) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"},
              {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=", "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);
  const std::string chat_id = json::parse(invoke(port, token, "start_chat", json::object()).body);
  Response r = invoke(port, token, "send_chat", {{"chatId", chat_id}, {"question", "What did Lena say?"}});
  ASSERT_EQ(r.status, 200) << r.body << child.output();
  const std::string said =
      "Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or add your own OpenAI key under "
      "Settings \u203a Keys.";
  EXPECT_EQ(json::parse(r.body)["answer"], said);
  EXPECT_EQ(server.request_count(), 0u);
  const json chats = json::parse(invoke(port, token, "list_chats", json::object()).body);
  ASSERT_EQ(chats.size(), 1u) << chats.dump();
  EXPECT_EQ(chats[0]["id"], chat_id);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
  auto db = storage::Storage::open();
  const auto turns = storage::get_session_turns(db, chat_id);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].text, "What did Lena say?");
  EXPECT_EQ(turns[1].text, said);
}

}  // namespace
