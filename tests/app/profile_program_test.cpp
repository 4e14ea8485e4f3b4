// The profile through the real program: with no profile stored, start-up
// queues the rewrite, the job asks the model (a loopback server) with the
// material and stores the reply; the next chat question carries it as
// ABOUT THE USER, and the profile commands return it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "storage/instructions/instructions.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

std::string delta(const json& d) { return "data: " + json{{"choices", json::array({{{"delta", d}}})}}.dump() + "\n\n"; }

TEST(ProfileProgram, TheRefreshJobWritesTheProfileAndTheNextQuestionCarriesIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("user_name", "Maya");
    storage::add_instruction(db, "about_me", "I run the Atlas launch");
  }
  const std::string written = "WHO\nMaya runs the Atlas launch.\n\nHOW TO HELP\nKeep answers short.";
  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.set_fallback(Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("\n" + written + "\n\n")));
  server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("WHO\nMaya, rewritten on request.")));
  server.route("/v1/chat/completions", "intent", Reply::json(200, chat_reply(R"({"intent":"screen"})")));
  server.route("/v1/chat/completions", "ask_plan", Reply::json(200, chat_reply(R"({"route":"memory","memory_query":"first"})")));
  server.route("/v1/chat/completions", "ask_step",
               Reply::stream(200).piece(delta({{"content", "Short answer."}})).piece("data: [DONE]\n\n"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-profile",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\[profile\] rewritten \(\d+ chars\))");
  const std::string token = token_of(home);

  // The model was asked once, with the material.
  std::vector<json> asked;
  for (const auto& req : server.requests())
    if (req.header("x-nimbo-purpose") == "profile") asked.push_back(json::parse(req.body));
  ASSERT_EQ(asked.size(), 1u);
  const std::string material = asked[0]["messages"][1]["content"];
  EXPECT_TRUE(material.starts_with("WHO THEY ARE:\n  name: Maya\n  today: ")) << material;
  EXPECT_NE(material.find("\n\nWHAT THEY TOLD NIMBO ABOUT THEMSELVES (their own words, most recent last):\n"
                          "  - I run the Atlas launch\n"),
            std::string::npos)
      << material;

  Response stored = invoke(port, token, "get_profile", json::object());
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(json::parse(stored.body)["text"], written);

  const std::string chat_id = json::parse(invoke(port, token, "start_chat", json::object()).body);
  Response r = invoke(port, token, "send_chat", {{"chatId", chat_id}, {"question", "What should I do first?"}});
  ASSERT_EQ(r.status, 200) << r.body << child.output();
  bool carried = false;
  for (const auto& req : server.requests()) {
    if (req.header("x-nimbo-purpose") != "ask_step") continue;
    const std::string prompt = json::parse(req.body)["messages"][1]["content"];
    const auto about = prompt.find("ABOUT THE USER (written ");
    carried = carried || (about != std::string::npos &&
                          prompt.find("; newer facts below win):\n" + written + "\n\n", about) != std::string::npos);
  }
  EXPECT_TRUE(carried) << child.output();

  // Rewriting on request answers the new profile at once.
  Response again = invoke(port, token, "refresh_profile", json::object());
  ASSERT_EQ(again.status, 200) << again.body;
  const json fresh = json::parse(again.body);
  EXPECT_EQ(fresh["text"], "WHO\nMaya, rewritten on request.");
  EXPECT_GT(fresh["generated_at"].get<int64_t>(), 0);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
