// The daily portrait through the real program: with six days of episodes
// the start-up due check runs the pass, which asks the model twice, stores
// the snapshot and a trait, marks the profile stale and tells the windows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/episodes/episodes.h"
#include "storage/storage.h"
#include "storage/traits/traits.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

TEST(PortraitProgram, TheStartUpDueCheckRunsThePass) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    const int64_t now = vclock::SystemClock().now_ms();
    for (int d = 1; d <= 6; ++d) {
      const int64_t start = now - d * 86'400'000LL;
      storage::insert_episode(db, {start, start + 3'600'000, "Working on Quillet", "work", "Quillet", {"Code"}, {}, {}}).value();
    }
  }
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  // The grouping waits at the gate until the test listens for events.
  Reply grouping = Reply::json(200, chat_reply(R"({"projects": [{"name": "Quillet", "includes": ["S1"]}]})"));
  grouping.steps.insert(grouping.steps.begin(), Reply::Step{Reply::Step::Kind::Gate, "", {}});
  server.route("/v1/chat/completions", "portrait", grouping);
  server.route("/v1/chat/completions", "portrait",
               Reply::json(200, chat_reply(R"({"traits": [{"op": "add", "kind": "habit", "statement": )"
                                           R"("You work on Quillet every day.", "evidence": ["PR1"]}]})")));
  // The start-up profile rewrite gets an empty reply and keeps the stale mark.
  server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("")));
  server.set_fallback(Reply::json(200, chat_reply("{}")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-portrait",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  EventStream events(port, token_of(home));
  server.open_gate();
  child.wait_for(R"(\[portrait\] 1 project\(s\); traits \+1 added, 0 kept, 0 revised, 0 retired, 0 dropped)");
  events.read_until("portrait-changed");
  size_t asked = 0;
  for (const auto& r : server.requests()) asked += r.header("x-nimbo-purpose") == "portrait";
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  EXPECT_TRUE(db.get_string_setting("portrait_snapshot").value_or("").starts_with("{\"at\":"));
  EXPECT_EQ(db.get_string_setting("profile_generated_at"), "0");
  auto traits = storage::list_traits(db);
  ASSERT_EQ(traits.size(), 1u);
  EXPECT_TRUE(traits[0].id.starts_with("tr_"));
}

}  // namespace
