// Loop changes from the chat and the mail list through the real program:
// started headless in a throwaway HOME, the intent pass answered by a
// loopback server. A "done" closes the loop, "undo" opens it again once,
// and promoting a mail item makes a loop and marks the item.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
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

TEST(ChatLoopsProgram, DoneUndoAndAPromotedMailItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  std::string loop_id, item_id;
  {
    auto db = storage::Storage::open();
    storage::NewTask n;
    n.description = "Send the invoice to Marco";
    n.source_app_name = "Slack";
    n.source_snippet = "can you send the invoice";
    n.confidence = "high";
    loop_id = storage::insert_task_at(db, n).id;
    const std::string mail = "Renew the passport before March";
    storage::NewMailItem m;
    m.source_event_id = storage::insert_event(db, "Mail", std::nullopt, std::nullopt, "ax", mail, mail,
                                              static_cast<int64_t>(mail.size()), 0, 0, 0.5)
                            .second;
    m.app_name = "Mail";
    m.category = "action";
    m.sender = "Passport Office";
    m.summary = mail;
    m.raw_excerpt = "Your passport expires in March.";
    m.created_at = 1;
    item_id = **storage::insert_mail_item(db, m);
  }

  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.route("/v1/embeddings", std::nullopt,
               Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  // Every question is sorted as the done action; "undo" is caught by its
  // word guard before the intent counts.
  server.route("/v1/chat/completions", "intent",
               Reply::json(200, chat_reply(R"({"intent":"action","action":"done","task_ref":"invoice"})")));
  // The early answer from memory starts with every question and is dropped.
  server.route("/v1/chat/completions", "ask_plan",
               Reply::json(200, chat_reply(R"({"route":"memory","memory_query":"invoice"})")));
  server.route("/v1/chat/completions", "ask_step", Reply::stream(200).piece("data: [DONE]\n\n"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-loops",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);
  EventStream events(port, token);
  const std::string chat_id = json::parse(invoke(port, token, "start_chat", json::object()).body);
  auto say = [&](const std::string& question) {
    Response r = invoke(port, token, "send_chat", {{"chatId", chat_id}, {"question", question}});
    EXPECT_EQ(r.status, 200) << r.body << child.output();
    return json::parse(r.body).value("answer", "");
  };

  // 1. Done closes the loop and tells the windows.
  EXPECT_EQ(say("mark the invoice done"), "Done -- \"Send the invoice to Marco\" is off your plate.");
  events.read_until("tasks-changed");
  child.wait_for("\\[route\\] action: marked \"" + loop_id + "\" done");

  // 2. Undo reopens it once.
  EXPECT_EQ(say("undo"), "Undone -- \"Send the invoice to Marco\" back the way it was.");
  EXPECT_EQ(say("undo"), "Nothing recent to undo.");

  // 3. Promoting the mail item returns the new loop.
  Response promoted = invoke(port, token, "promote_mail_item", {{"id", item_id}});
  ASSERT_EQ(promoted.status, 200) << promoted.body;
  const json loop = json::parse(promoted.body);
  EXPECT_EQ(loop["description"], "Renew the passport before March");
  EXPECT_EQ(loop["status"], "open");
  events.read_until("mail-items-changed");

  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
  auto db = storage::Storage::open();
  EXPECT_EQ(storage::get_task(db, loop_id)->status, "open");
  const auto item = storage::get_mail_item(db, item_id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, "promoted");
  EXPECT_EQ(item->promoted_task_id, loop["id"].get<std::string>());
}

}  // namespace
