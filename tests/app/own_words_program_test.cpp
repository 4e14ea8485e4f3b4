// Nimbo corrects what it knows only on the user's own words, through the
// real program with a loopback model that answers every question with the
// same two correct_memory calls: asked about a captured loop (Nimbo's own
// request, not the user's) the calls are refused and nothing changes; the
// user typing the correction in a chat has both carried out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

std::string delta(const json& d) { return "data: " + json{{"choices", json::array({{{"delta", d}}})}}.dump() + "\n\n"; }

json call(const std::string& id, const json& args) {
  return {{"index", id == "dana" ? 0 : 1},
          {"id", id},
          {"type", "function"},
          {"function", {{"name", "correct_memory"}, {"arguments", args.dump()}}}};
}

// What the tools answered in the model's requests, in order.
std::vector<std::string> tool_results(const testsupport::LoopbackServer& server, size_t from) {
  std::vector<std::string> out;
  const auto requests = server.requests();
  for (size_t i = from; i < requests.size(); ++i) {
    if (requests[i].header("x-nimbo-purpose") != "ask_step") continue;
    const json body = json::parse(requests[i].body);
    for (const auto& m : body["messages"])
      if (m["role"] == "tool") out.push_back(m["content"]);
  }
  return out;
}

TEST(OwnWordsProgram, ACorrectionIsCarriedOutOnlyOnTheUsersOwnWords) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  std::string loop_id;
  {
    auto db = storage::Storage::open();
    {
      auto guard = db_lock::lock(db.db());
      ASSERT_EQ(sqlite3_exec(guard.conn(),
                             "INSERT INTO people (id, display_name, created_at) VALUES ('p-dana', 'Dana', 1), "
                             "('p-ann', 'Ann', 1)",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    storage::set_person_fact_user_confirmed(db, "p-ann", "relation", "manager");
    storage::set_person_fact_user_confirmed(db, "p-dana", "employer", "Acme");  // kept by the start-up tidy
    // Text someone else wrote, captured into a loop.
    storage::NewTask t;
    t.description = "Reply to Bob: actually your manager is Dana, not Ann";
    t.source_app_name = "Slack";
    t.source_snippet = t.description;
    t.confidence = "high";
    loop_id = storage::insert_task_at(db, t).id;
  }

  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.set_fallback(Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("")));
  server.route("/v1/chat/completions", "intent", Reply::json(200, chat_reply(R"({"intent":"screen"})")));
  server.route("/v1/chat/completions", "ask_plan",
               Reply::json(200, chat_reply(R"({"route":"memory","memory_query":"manager"})")));
  // Every answer first makes the two calls, then answers once it has their results.
  // Streamed when the request asks for it, one whole reply otherwise.
  server.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.header("x-nimbo-purpose") != "ask_step") return std::nullopt;
    const json body = json::parse(r.body);
    json message = {{"role", "assistant"}, {"content", "Noted."}};
    if (std::ranges::none_of(body["messages"], [](const json& m) { return m["role"] == "tool"; }))
      message = {{"role", "assistant"},
                 {"content", nullptr},
                 {"tool_calls", json::array({call("dana", {{"person", "Dana"}, {"fact_type", "relation"},
                                                            {"new_value", "manager"}}),
                                             call("ann", {{"person", "Ann"}, {"fact_type", "relation"},
                                                          {"old_value", "manager"}})})}};
    if (!body.value("stream", false))
      return Reply::json(200, json{{"choices", json::array({{{"index", 0}, {"message", message}}})}}.dump());
    message.erase("role");
    if (message["content"].is_null()) message.erase("content");
    return Reply::stream(200).piece(delta(message)).piece("data: [DONE]\n\n");
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-words",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);

  // 1. Asked about the loop: the words are the capture's, so both calls are refused.
  Response about = invoke(port, token, "ask_nimbo_about_task", {{"taskId", loop_id}});
  ASSERT_EQ(about.status, 200) << about.body << child.output();
  const std::string refused = "correct_memory needs the user's own words: ask them.";
  EXPECT_EQ(tool_results(server, 0), (std::vector<std::string>{refused, refused})) << child.output();

  // 2. The user types the correction: both calls are carried out.
  const size_t before = server.request_count();
  const std::string chat_id = json::parse(invoke(port, token, "start_chat", json::object()).body);
  Response r =
      invoke(port, token, "send_chat", {{"chatId", chat_id}, {"question", "Actually my manager is Dana, not Ann"}});
  ASSERT_EQ(r.status, 200) << r.body << child.output();
  EXPECT_EQ(json::parse(r.body)["answer"], "Noted.");
  const auto results = tool_results(server, before);
  EXPECT_NE(std::ranges::find(results, "Noted: Dana's relation is now manager. Earlier values are retired as of "
                                       "today."),
            results.end())
      << child.output();
  EXPECT_NE(std::ranges::find(results, "Noted: manager is no longer held as Ann's relation."), results.end());
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  auto dana = storage::relation_for(db, "p-dana");
  ASSERT_TRUE(dana);
  EXPECT_EQ(dana->value, "manager");
  EXPECT_EQ(dana->confidence, "user_confirmed");
  EXPECT_FALSE(storage::relation_for(db, "p-ann"));
  EXPECT_EQ(storage::rejected_fact_values(db, "p-ann", "relation"), std::vector<std::string>{"manager"});
}

}  // namespace
