// The watch commands through the real program, headless and signed out: a
// bank's page is refused with its sentence and stores nothing, a good page
// becomes a check of the user's own that the card shows with its first
// check still to come, and the routine sync only logs why it did not run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

TEST(WatchesProgram, ABankPageIsRefusedAndAGoodPageReachesTheCard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  past_first_run();
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);

  Response bank = invoke(port, token, "add_watch", {{"url", "https://www.chase.com/accounts"}, {"read", "balance"}});
  EXPECT_NE(bank.status, 200);
  EXPECT_EQ(json::parse(bank.body), "Nimbo does not read that kind of page.");
  Response none = invoke(port, token, "list_watches");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "[]");

  Response good = invoke(port, token, "add_watch", {{"url", "dashboard.stripe.com/payments"}, {"read", "payments today"}});
  ASSERT_EQ(good.status, 200) << good.body;
  const json list = json::parse(good.body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["url"], "https://dashboard.stripe.com/payments");
  EXPECT_EQ(list[0]["source"], "stripe");
  EXPECT_EQ(list[0]["label"], "Payments today");
  EXPECT_TRUE(list[0]["yours"].get<bool>());
  app.wait_for(R"(\[watches\] routines after an added check: not signed in)");

  Response card = invoke(port, token, "watch_card");
  ASSERT_EQ(card.status, 200) << card.body;
  const json entries = json::parse(card.body);
  ASSERT_EQ(entries.size(), 1u) << card.body;
  EXPECT_EQ(entries[0]["watch"]["id"], list[0]["id"]);
  EXPECT_EQ(entries[0]["reading"], nullptr);
  EXPECT_EQ(entries[0]["next"], "First check when your computer is next awake before your brief.");
  EXPECT_EQ(app.output().find("payments today"), std::string::npos) << "what the user typed stays out of the log";
}

}  // namespace
