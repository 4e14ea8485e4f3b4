// The Ask plan: reading the model's plan, the call against a loopback model
// server (a reply, a stall, a failure) and the FROM THE WEB texts.
#include "loops/ask_plan.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/log.h"
#include "loops_fixture.h"
#include "models/openai.h"
#include "support/temp_home.h"

namespace {

using ask_plan::Route;
using loops_test::chat_reply;
using std::chrono::milliseconds;

std::string google_of(const ask_plan::Plan& p) {
  std::string out;
  for (const auto& g : p.google) out += (out.empty() ? "" : ",") + g;
  return out;
}

TEST(AskPlanRead, RoutesAndQueries) {
  struct Case {
    std::string reply;
    std::optional<Route> route;
    std::optional<std::string> memory, web;
  };
  const Case cases[] = {
      {"```json\n{\"route\": \"memory\", \"memory_query\": \"deck for Acme\"}\n```", Route::memory, "deck for Acme",
       std::nullopt},
      {"```\n{\"route\":\"direct\"}```", Route::direct, std::nullopt, std::nullopt},
      {R"({"route": "Memory", "memory_query": "x"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"route": 1})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"memory_query": "x"})", std::nullopt, std::nullopt, std::nullopt},
      {"the plan is memory", std::nullopt, std::nullopt, std::nullopt},
      {R"({"route": " memory_web ", "memory_query": "NULL", "web_query": " Acme pricing "})", Route::memory_web,
       std::nullopt, "Acme pricing"},
      {R"({"route": "web", "memory_query": "mine", "web_query": "news"})", Route::web, std::nullopt, "news"},
      {R"({"route": "memory", "memory_query": "  ", "web_query": "news"})", Route::memory, std::nullopt,
       std::nullopt},
      // A web route needs its query.
      {R"({"route": "web", "web_query": null})", Route::direct, std::nullopt, std::nullopt},
      {R"({"route": "memory_web", "memory_query": "q", "web_query": "null"})", Route::memory, "q", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = ask_plan::read_plan(c.reply);
    ASSERT_EQ(p.has_value(), c.route.has_value()) << c.reply;
    if (!p) continue;
    EXPECT_EQ(p->route, *c.route) << c.reply;
    EXPECT_EQ(p->memory_query, c.memory) << c.reply;
    EXPECT_EQ(p->web_query, c.web) << c.reply;
  }
  auto long_one = ask_plan::read_plan(R"({"route":"memory","memory_query":")" + std::string(310, 'q') + "\"}");
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->memory_query, std::string(300, 'q'));
}

TEST(AskPlanRead, WebFresh) {
  struct Case {
    std::string value;
    int64_t minutes;
  };
  const Case cases[] = {{"0", 1},      {"5000", 1440}, {"\"15\"", 60}, {"-5", 60}, {"12.5", 60},
                        {"null", 60},  {"15", 15},     {"1440", 1440}, {"30.0", 30}, {"1e300", 1440}};
  for (const auto& c : cases) {
    auto p = ask_plan::read_plan(R"({"route":"direct","web_fresh":)" + c.value + "}");
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->web_fresh, c.minutes) << c.value;
  }
  EXPECT_EQ(ask_plan::read_plan(R"({"route":"direct"})")->web_fresh, 60);
}

TEST(AskPlanRead, GoogleList) {
  struct Case {
    std::string fields;
    std::string google;
    std::optional<std::string> google_query, mail_search;
  };
  const Case cases[] = {
      {R"("google": ["Mail", "gmail", " drive ", 3, null, "CALENDAR"], "google_query": "Priya")", "mail,drive,calendar",
       "Priya", std::nullopt},
      {R"("google": [], "mail_search": "from:priya deck")", "mail", std::nullopt, "from:priya deck"},
      {R"("google": ["drive"], "mail_search": "invoice")", "drive,mail", std::nullopt, "invoice"},
      {R"("google": ["mail"], "mail_search": " null ")", "mail", std::nullopt, std::nullopt},
      {R"("google": [], "google_query": "Priya")", "", std::nullopt, std::nullopt},
      {R"("google": "mail", "google_query": "Priya")", "", std::nullopt, std::nullopt},
      {R"("google": ["contacts"], "mail_search": ")" + std::string(90, 'm') + "\"", "contacts,mail", std::nullopt,
       std::string(80, 'm')},
  };
  for (const auto& c : cases) {
    auto p = ask_plan::read_plan(R"({"route":"memory",)" + c.fields + "}");
    ASSERT_TRUE(p) << c.fields;
    EXPECT_EQ(google_of(*p), c.google) << c.fields;
    EXPECT_EQ(p->google_query, c.google_query) << c.fields;
    EXPECT_EQ(p->mail_search, c.mail_search) << c.fields;
  }
  EXPECT_EQ(ask_plan::google_parts(nlohmann::json::parse(R"({"google": [" Mail ", "docs", "drive", 3, "mail"]})")),
            (std::vector<std::string>{"mail", "drive", "mail"}));
}

TEST(AskPlanRead, UserMessage) {
  EXPECT_EQ(ask_plan::user_message("CONVERSATION SO FAR:\n...\n\n", "NOW: Mon (UTC+01:00).\n\n", "who is Priya?", true),
            "CONVERSATION SO FAR:\n...\n\nGOOGLE CONNECTED: the user's Gmail, Google Calendar, Contacts and Drive are "
            "linked to Nimbo.\n\nNOW: Mon (UTC+01:00).\n\n\nQUESTION: who is Priya?");
  EXPECT_EQ(ask_plan::user_message("", "NOW: x.\n\n", "q", false), "NOW: x.\n\n\nQUESTION: q");
}

class AskPlanCall : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    unsetenv("VELLORY_LOG_CONTENT");
    sign_in_with_key();
    ask_plan::set_waits({milliseconds(400), milliseconds(300)});
  }
  void TearDown() override {
    ask_plan::set_waits({});
    unsetenv("OPENAI_API_KEY");
    LoopsAppTest::TearDown();
  }
  std::string perf() { return testsupport::slurp(app_paths::product_log_dir() / "perf.log"); }

  testsupport::TempHome home;
};

TEST_F(AskPlanCall, AsksWithItsPurposeAndReadsTheReply) {
  EXPECT_EQ(openai::timeout_for("ask_plan"), 180);
  server.enqueue(testsupport::Reply::json(
      200, chat_reply("```json\n{\"route\":\"memory_web\",\"memory_query\":\"Acme deck\",\"web_query\":\"Acme "
                      "funding\",\"google\":[\"mail\"],\"google_query\":\"Acme\",\"mail_search\":null}\n```")));
  vlog::Capture cap;
  auto p = ask_plan::plan("CONVERSATION SO FAR:\n\n", "NOW: now.\n\n", "prep me for Acme", true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->route, Route::memory_web);
  EXPECT_EQ(p->web_query, "Acme funding");
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "ask_plan");
  auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["messages"][0]["content"], std::string(ask_plan::kSystemPrompt));
  EXPECT_EQ(body["messages"][1]["content"],
            ask_plan::user_message("CONVERSATION SO FAR:\n\n", "NOW: now.\n\n", "prep me for Acme", true));
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  // The search texts are the user's words: withheld from the log.
  EXPECT_NE(cap.text().find("[ask-plan] memory_web in "), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find(" ms; memory: <9 bytes withheld>; web: <12 bytes withheld>; google: [\"mail\"] <4 bytes "
                            "withheld>; mail search: -\n"),
            std::string::npos)
      << cap.text();
  EXPECT_NE(perf().find("[ask-plan] decided in "), std::string::npos);
  EXPECT_NE(perf().find(" ms -> memory_web"), std::string::npos);
}

TEST_F(AskPlanCall, StalledOrFailedModelGivesNoPlan) {
  server.enqueue(testsupport::Reply::stream(200, {{"Content-Type", "application/json"}}).stall());
  {
    vlog::Capture cap;
    EXPECT_FALSE(ask_plan::plan("", "NOW: now.\n\n", "q", false));
    EXPECT_NE(cap.text().find("[ask-plan] no plan within 5 s; answering as before\n"), std::string::npos)
        << cap.text();
    EXPECT_NE(cap.text().find("[ask-plan] none in "), std::string::npos);
    EXPECT_NE(perf().find(" ms -> none"), std::string::npos);
  }
  server.enqueue(testsupport::Reply::json(500, R"({"error":{"message":"boom"}})"));
  vlog::Capture cap;
  EXPECT_FALSE(ask_plan::plan("", "NOW: now.\n\n", "q", false));
  EXPECT_NE(cap.text().find("[ask-plan] failed: "), std::string::npos) << cap.text();
  EXPECT_EQ(cap.text().find("no plan within"), std::string::npos);
  server.enqueue(testsupport::Reply::json(200, chat_reply("{\"route\":\"Memory\"}")));
  EXPECT_FALSE(ask_plan::plan("", "NOW: now.\n\n", "q", false));
}

TEST_F(AskPlanCall, WebBlockTexts) {
  {
    auto [tx, rx] = oneshot::channel<Result<std::string>>();
    tx.send(std::string("Acme raised $5M."));
    EXPECT_EQ(ask_plan::web_block({std::move(rx), "Acme funding"}),
              "FROM THE WEB (searched for \"Acme funding\"):\nAcme raised $5M.\n\n");
  }
  {
    auto [tx, rx] = oneshot::channel<Result<std::string>>();
    vlog::Capture cap;
    EXPECT_EQ(ask_plan::web_block({std::move(rx), "scores"}),
              "FROM THE WEB: the search for \"scores\" was still running after 20 seconds; answer from what you have "
              "and say in one line that the web was not checked in time.\n\n");
    EXPECT_NE(cap.text().find("[ask-plan] web search still running at 20 s; answering without it\n"),
              std::string::npos);
    tx.send(std::string("late"));  // dropped
  }
  const std::string failed =
      "FROM THE WEB: the search for \"Acme\" did not go through; say in one line that the web could not be "
      "checked.\n\n";
  {
    auto [tx, rx] = oneshot::channel<Result<std::string>>();
    tx.send(fail("offline"));
    EXPECT_EQ(ask_plan::web_block({std::move(rx), "Acme"}), failed);
  }
  {
    // A search thread that ended without sending.
    auto [tx, rx] = oneshot::channel<Result<std::string>>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(ask_plan::web_block({std::move(rx), "Acme"}), failed);
  }
  // The real search fails until the in-call web search exists.
  ask_plan::set_waits({milliseconds(400), milliseconds(5000)});
  EXPECT_EQ(ask_plan::web_block(ask_plan::start_web("Acme", 60)), failed);
}

}  // namespace
