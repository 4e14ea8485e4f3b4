// The main window in headless Chromium against the real program when Nimbo
// cannot think (tests/node/drive_unanswered.mjs): signed out with no key of
// the user's own, a first question, the brief and the profile each say
// where to sign in or add a key, with nothing to rate under the question,
// and the chat is still listed after a reload; signed in with a model that
// fails, the chat says to try again. The relay switch of Settings › Keys
// lasts a restart of the program.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using nlohmann::json;
using testapp::Child;
using testsupport::Reply;

using testapp::kNodeDir;
const std::string kSignInFirst =
    "Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or add your own OpenAI key under "
    "Settings \u203a Keys.";
const std::string kQuestion = "What did Lena say about the launch?";

// The loopback model interface and back end every run here points at.
struct Services {
  testsupport::LoopbackServer model{std::chrono::seconds(240)};
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  Services() { backend.set_fallback(Reply::json(200, R"({"features":{}})")); }
  std::vector<std::string> env(const std::string& key) const {
    return {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=" + key, "NIMBO_PROXY_URL=" + backend.base_url()};
  }
};

json drive(Child& app, testsupport::TempHome& home, const std::string& scenario) {
  testapp::PageDriver page(home, app);
  json seen = page.run_driver("drive_unanswered.mjs", " " + scenario);
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  return seen;
}

// The question's turn shows the sentence as an error, with no Read aloud
// and no rating under it, both when just asked and after a reload.
void expect_unanswered(const json& seen, const std::string& said) {
  EXPECT_EQ(seen["asked"]["text"], said) << seen.dump(2);
  EXPECT_EQ(seen["asked"]["alert"], 1) << seen.dump(2);
  EXPECT_EQ(seen["asked"]["tools"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["chats"], json::array({kQuestion})) << seen.dump(2);
  EXPECT_EQ(seen["noChatsHidden"], true);
  EXPECT_EQ(seen["reloaded"]["text"], said) << seen.dump(2);
  EXPECT_EQ(seen["reloaded"]["tools"], json::array()) << seen.dump(2);
}

TEST(UnansweredPages, SignedOutTheQuestionBriefAndProfileSayWhereToSignInAndTheChatStaysListed) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Services services;
  Child app({"--headless"}, services.env(""));
  const json seen = drive(app, home, "everything");
  expect_unanswered(seen, kSignInFirst);
  EXPECT_EQ(seen["brief"], "Could not write a briefing: " + kSignInFirst) << seen.dump(2);
  EXPECT_EQ(seen["profile"], kSignInFirst) << seen.dump(2);
  EXPECT_EQ(services.model.request_count(), 0u);
  // Why is only printed.
  EXPECT_NO_THROW(app.wait_for_text("not signed in, so briefing cannot run -- sign in under Settings", 1, std::chrono::seconds(10)));
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(UnansweredPages, AModelThatFailsIsSaidAsTryAgainNotAsItsStatus) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Services services;
  services.model.set_fallback(Reply::json(404, "{}"));
  Child app({"--headless"}, services.env("sk-failing"));
  const json seen = drive(app, home, "ask");
  expect_unanswered(seen, "Nimbo couldn't write an answer just now. Try asking again in a moment.");
  EXPECT_NO_THROW(app.wait_for_text("[deliberation] failed: ", 1, std::chrono::seconds(10)));
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(UnansweredPages, TheRelaySwitchLastsARestart) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Services services;
  {
    Child app({"--headless"}, services.env(""));
    EXPECT_EQ(drive(app, home, "relay-on")["relayOn"], true);
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  }
  EXPECT_EQ(storage::Storage::open().get_string_setting("prefer_relay").value_or(""), "true");
  Child again({"--headless"}, services.env(""));
  EXPECT_EQ(drive(again, home, "relay-read")["relayOn"], true);
  EXPECT_EQ(again.stop(SIGTERM), 0) << again.output();
}

}  // namespace
