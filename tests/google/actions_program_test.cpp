// An e-mail card through the real program: headless in a throwaway HOME,
// the model at a loopback server whose streamed answer asks for a draft to
// "Ann", Google at the Python fake, a contact that settles the name. The
// model hears what the card shows, and Google is only ever read until the
// user confirms the card.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/keychain.h"
#include "google/google_auth.h"
#include "storage/google/google.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

using testsupport::chat_reply;

std::string delta(const json& d) { return "data: " + json{{"choices", json::array({{{"delta", d}}})}}.dump() + "\n\n"; }

// The running program once the card is proposed: its commands, the fake's
// control routes and the transport's port and token.
struct Program {
  std::function<Response(const std::string&, const json&)> invoke;
  std::function<json(const std::string&, const json&)> control;
  uint16_t port = 0;
  std::string token;
  std::string chat_id;
  std::string google;  // the fake's base address, where every Google host points
};

struct DraftRun {
  std::string tool_answer;
  nlohmann::ordered_json cards;
  std::vector<std::string> google_methods;
};

// Asks for the draft; `then`, when given, runs against the program after
// the card and Google's requests so far are read.
DraftRun ask_for_a_draft(const std::string& scope, const std::function<void(const Program&)>& then = {}) {
  DraftRun run;
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    storage::upsert_gcontact(db, "people/ann", "Ann Lee", "ann@example.com", "", "", "", "", false);
  }
  const std::string tests = QUILLET_TESTS_DIR;
  Child fake({tests + "/google/fake_google.py"}, {}, "/usr/bin/python3");
  const std::string base = "http://127.0.0.1:" + fake.wait_for(R"(PORT (\d+))");
  const auto fake_port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  auto control = [&](const std::string& path, const json& body = json::object()) {
    return json::parse(
        request(fake_port, boost::beast::http::verb::post, path, {{"Content-Type", "application/json"}}, body.dump()).body);
  };
  control("/_state", {{"_access", {"acc-1"}}, {"_refresh", {"ref-1"}}});
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  (void)keychain::delete_item("google_connector");
  google_auth::forget_cached();
  EXPECT_TRUE(google_auth::save({"acc-1", "ref-1", now + 3'600'000, scope, "me@example.com"}));

  json table;
  for (const char* k : {"google_accounts", "google_oauth", "google_api", "google_gmail_api", "google_people_api",
                        "gmail_web"})
    table[k] = base;
  const fs::path table_file = home.root() / "endpoints.json";
  testsupport::write_file(table_file, table.dump());

  testsupport::LoopbackServer models{std::chrono::seconds(120)};
  models.set_fallback(testsupport::one_unit_vector(1536));
  models.route("/v1/chat/completions", "intent", Reply::json(200, chat_reply(R"({"intent":"screen"})")));
  models.route("/v1/chat/completions", "ask_plan", Reply::json(200, chat_reply(R"({"route":"direct"})")));
  // The early, read-only answer wants the tool and is refused; the answer
  // that may act calls it again.
  const std::string call = delta(
      {{"tool_calls",
        json::array({{{"index", 0},
                      {"id", "call-1"},
                      {"function",
                       {{"name", "draft_email"}, {"arguments", R"({"to":"Ann","subject":"Lunch","body":"Noon works."})"}}}}})}});
  for (int i = 0; i < 2; ++i)
    models.route("/v1/chat/completions", "ask_step", Reply::stream(200).piece(call).piece("data: [DONE]\n\n"));
  models.route("/v1/chat/completions", "ask_step",
               Reply::stream(200).piece(delta({{"content", "The draft is ready."}})).piece("data: [DONE]\n\n"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));

  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + models.base_url(), "OPENAI_API_KEY=sk-card",
                               "NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_ENDPOINTS=" + table_file.string()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  auto invoke = [&](const std::string& command, const json& args) {
    return request(port, boost::beast::http::verb::post, "/invoke/" + command,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, args.dump());
  };
  Response started = invoke("start_chat", json::object());
  EXPECT_EQ(started.status, 200) << started.body;
  const std::string chat_id = json::parse(started.body).get<std::string>();
  Response sent = invoke("send_chat", {{"chatId", chat_id}, {"question", "Email Ann that noon works for lunch"}});
  EXPECT_EQ(sent.status, 200) << sent.body << child.output();

  Response cards = invoke("pending_actions", {{"sessionId", chat_id}});
  EXPECT_EQ(cards.status, 200) << cards.body;
  if (cards.status == 200) run.cards = nlohmann::ordered_json::parse(cards.body);
  for (const auto& req : models.requests()) {
    if (req.header("x-nimbo-purpose") != "ask_step") continue;
    const json body = json::parse(req.body);
    for (const auto& m : body["messages"])
      if (m["role"] == "tool" && m["tool_call_id"] == "call-1") run.tool_answer = m["content"].get<std::string>();
  }
  for (const auto& r : control("/_requests")) run.google_methods.push_back(r["method"]);
  if (then) then(Program{invoke, control, port, token, chat_id, base});

  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
  (void)keychain::delete_item("google_connector");
  google_auth::forget_cached();
  return run;
}

TEST(ActionsProgram, AnEmailToANameBecomesACardAndGoogleIsOnlyRead) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  const DraftRun granted = ask_for_a_draft("openid email gmail.readonly gmail.compose");
  // The model hears the card's title (its address scrubbed like every
  // address that goes to the model); the chat's card carries it whole.
  EXPECT_TRUE(granted.tool_answer.starts_with(
      "PROPOSED, NOT DONE: a card now shows the user exactly this (Email to [email] · Lunch) with a button to confirm."))
      << granted.tool_answer;
  ASSERT_EQ(granted.cards.size(), 1u) << granted.cards.dump();
  EXPECT_EQ(granted.cards[0]["title"], "Email to ann@example.com · Lunch");
  EXPECT_EQ(granted.cards[0]["state"], "proposed");
  EXPECT_EQ(granted.cards[0]["payload"].dump(),
            R"j({"to":["ann@example.com"],"subject":"Lunch","body":"Noon works."})j");
  for (const auto& method : granted.google_methods) EXPECT_EQ(method, "GET");

  const DraftRun refused = ask_for_a_draft("openid email calendar.events");
  EXPECT_EQ(refused.tool_answer,
            "Google gmail wasn't allowed when the user connected Google. Tell them to disconnect and connect again in "
            "Settings \u203a Connections, ticking it.");
  for (const auto& method : refused.google_methods) EXPECT_EQ(method, "GET");
  EXPECT_TRUE(refused.cards.empty()) << refused.cards.dump();
}

// The user confirms the very version the chat shows: one message goes to
// Gmail, the card says so with a link to it, every window hears of it, and
// a second tap (a double click, another window) sends nothing more.
TEST(ActionsProgram, AConfirmedCardSendsOnceAndTellsTheWindows) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  json first, again, listed, writes, sends;
  std::string heard, card_id, gmail_web;
  const DraftRun run = ask_for_a_draft("openid email gmail.readonly gmail.compose gmail.send", [&](const Program& p) {
    Response cards = p.invoke("pending_actions", {{"sessionId", p.chat_id}});
    ASSERT_EQ(cards.status, 200) << cards.body;
    const json proposed = json::parse(cards.body);
    ASSERT_EQ(proposed.size(), 1u) << proposed.dump();
    card_id = proposed[0]["id"];
    gmail_web = p.google;
    testapp::EventStream events(p.port, p.token);
    Response confirmed =
        p.invoke("confirm_action", {{"id", card_id}, {"revision", proposed[0]["revision"]}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    first = json::parse(confirmed.body);
    heard = events.read_until("Sent.");
    Response twice = p.invoke("confirm_action", {{"id", card_id}, {"revision", proposed[0]["revision"]}});
    ASSERT_EQ(twice.status, 200) << twice.body;
    again = json::parse(twice.body);
    listed = json::parse(p.invoke("pending_actions", {{"sessionId", p.chat_id}}).body);
    writes = p.control("/_writes", json::object());
    sends = json::array();
    for (const auto& r : p.control("/_requests", json::object()))
      if (r["method"] == "POST") sends.push_back(r["path"]);
  });
  ASSERT_FALSE(card_id.empty()) << run.cards.dump();

  EXPECT_EQ(first["state"], "done") << first.dump();
  EXPECT_EQ(first["result"], "Sent.") << first.dump();
  EXPECT_EQ(first.value("link", ""), gmail_web + "/mail/u/0/#sent/t1") << first.dump();

  const auto event = heard.find("event: action-changed");
  ASSERT_NE(event, std::string::npos) << heard;
  const std::string told = heard.substr(event);
  EXPECT_NE(told.find("\"" + card_id + "\""), std::string::npos) << told;
  EXPECT_NE(told.find(R"("state":"done")"), std::string::npos) << told;

  EXPECT_EQ(again["state"], "done") << again.dump();
  EXPECT_EQ(again["link"], first["link"]) << again.dump();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["state"], "done");
  EXPECT_EQ(listed[0]["result"], "Sent.");

  // One write, and it is the message the card showed.
  EXPECT_EQ(sends, json::array({"/gmail/v1/users/me/messages/send"})) << sends.dump();
  ASSERT_EQ(writes.size(), 1u) << writes.dump();
  EXPECT_EQ(writes[0]["kind"], "send");
  EXPECT_EQ(writes[0]["to"], "ann@example.com");
  EXPECT_EQ(writes[0]["subject"], "Lunch");
  EXPECT_NE(writes[0]["text"].get<std::string>().find("Noon works."), std::string::npos) << writes[0].dump();
}

}  // namespace
