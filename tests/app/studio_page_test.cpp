// The Studio through the real program: the drafting commands over the
// headless transport with the loopback model answering, and the page in
// headless Chromium (tests/node/drive_studio.mjs) by keyboard alone: three
// drafts with their checks, an edit that fails a check and then passes, one
// marked posted, a draft holding markup shown as text, light and dark.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";
const std::string kMarkup = "<img src=x onerror=alert(1)>";
// The topic holds the 1 of the markup draft, so the number check keeps it.
const std::string kTopic = "Search, round 1: notes found by meaning";

std::string drafting_reply() {
  json drafts = json::array();
  drafts.push_back({{"angle", "What it does"}, {"parts", {"Our new search finds notes by meaning. What would you look up?"}}});
  drafts.push_back({{"angle", kMarkup}, {"parts", {kMarkup}}});
  drafts.push_back({{"angle", "A question"}, {"parts", {"Do you search your notes by meaning yet?"}}});
  return json{{"drafts", drafts}}.dump();
}

class StudioProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    past_first_run();
    model.route("/v1/chat/completions", "draft", Reply::json(200, chat_reply(drafting_reply())));
    model.set_fallback(Reply::json(503, R"({"error":{"message":"not scripted"}})"));
    backend.set_fallback(Reply::json(200, R"({"features":{}})"));
    app = std::make_unique<Child>(std::vector<std::string>{"--headless"},
                                  std::vector<std::string>{"NIMBO_OPENAI_URL=" + model.base_url(),
                                                           "OPENAI_API_KEY=sk-studio",
                                                           "NIMBO_PROXY_URL=" + backend.base_url()});
    port = ready_port(*app);
    token = token_of(home);
  }
  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(SIGTERM), 0) << app->output();
    }
  }

  testsupport::TempHome home;
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  std::unique_ptr<Child> app;
  uint16_t port = 0;
  std::string token;
};

TEST_F(StudioProgram, DraftingCommandsAnswerInTheirShape) {
  Response written = invoke(port, token, "write_drafts",
                            {{"topic", kTopic}, {"skills", json::array()}, {"thread", false}});
  ASSERT_EQ(written.status, 200) << written.body;
  auto w = nlohmann::ordered_json::parse(written.body);
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"topic", "platform", "drafts", "post_time", "checked_against", "dropped"}));
  ASSERT_EQ(w["drafts"].size(), 3u);
  EXPECT_EQ(w["platform"], "x");

  Response refused = invoke(port, token, "write_drafts", {{"topic", "x"}, {"thread", false}});
  EXPECT_NE(refused.body.find("invalid args `skills` for command `write_drafts`"), std::string::npos) << refused.body;

  Response groups = invoke(port, token, "draft_groups", {{"platform", "x"}});
  ASSERT_EQ(groups.status, 200) << groups.body;
  EXPECT_EQ(json::parse(groups.body).size(), 1u);

  Response checks = invoke(port, token, "draft_checks", {{"text", "a\n---\n\n---\nb"}, {"platform", "x"}});
  EXPECT_EQ(json::parse(checks.body)[4]["label"], "Each part fits in a post");

  Response gone = invoke(port, token, "delete_draft", {{"id", "dr_000000000000"}});
  EXPECT_NE(gone.body.find("That draft is not here any more."), std::string::npos) << gone.body;

  Response guide = invoke(port, token, "x_posting_guide", {{"platform", "LINKEDIN"}});
  EXPECT_NE(json::parse(guide.body).get<std::string>().find("name: posting-on-linkedin"), std::string::npos);

  EXPECT_EQ(app->stop(SIGTERM), 0) << app->output();
  app.reset();
  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM drafts WHERE origin = 'studio'"), "3");
}

TEST_F(StudioProgram, ThePageByKeyboard) {
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto [status, out] =
      shell_output("cd '" + kNodeDir + "' && timeout 280 node drive_studio.mjs '" + base + "' '" + token + "'");
  ASSERT_EQ(status, 0) << out;
  json seen;
  try {
    seen = json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    FAIL() << out;
  }
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["angles"], (json{"What it does", kMarkup, "A question"}));
  EXPECT_EQ(seen["parts"][1], kMarkup);
  EXPECT_EQ(seen["markupNodes"], 0);
  EXPECT_EQ(seen["pwned"], false);
  EXPECT_EQ(seen["checkCount"], 5);
  EXPECT_EQ(seen["headline"], "When to post: A weekday mid-morning, in your readers' time zone");
  EXPECT_NE(seen["failingWhileEditing"].dump().find("No hashtags"), std::string::npos) << seen.dump(2);
  EXPECT_EQ(seen["failingAfter"].dump().find("No hashtags"), std::string::npos) << seen.dump(2);
  EXPECT_EQ(seen["statusAfterEdit"], "Saved.");
  EXPECT_EQ(seen["groups"], json{kTopic});
  // The three drafts also lead the list of every platform, one marked posted.
  EXPECT_EQ(seen["everywhere"], (json{kTopic, kTopic, kTopic})) << seen.dump(2);
  int posted = 0;
  for (const auto& m : seen["everywhereMeta"]) posted += m.get<std::string>().ends_with(" · posted");
  EXPECT_EQ(posted, 1) << seen.dump(2);
  EXPECT_EQ(seen["overflowAtZoom"], false);
  EXPECT_NE(seen["light"], seen["dark"]);

  EXPECT_EQ(app->stop(SIGTERM), 0) << app->output();
  app.reset();
  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM drafts WHERE status = 'posted'"), "1");
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM jobs WHERE kind = 'learn_procedures'") != "0", true);
}

}  // namespace
