// The portrait pass as the job runs it: both model calls through a
// loopback server, what is stored, the stale mark, the event, the failures,
// and the due check.
#include "core/log.h"
#include "jobs/portrait.h"
#include "memory/portrait_fixture.h"
#include "storage/jobs/jobs.h"
#include "storage/traits/traits.h"
#include "support/recording_app.h"

namespace {

using namespace portrait_test;

constexpr const char* kGrouping = R"({"projects": [{"name": "Quillet", "includes": ["S1"]}]})";

class PortraitJobTest : public PortraitTest {
 protected:
  std::optional<std::string> setting(const char* key) { return store.get_string_setting(key); }
  int64_t queued() {
    return std::stoll(rows("SELECT count(*) FROM jobs WHERE kind = 'refresh_portrait' AND status = 'queued'").at(0));
  }
  testsupport::RecordingApp app{store};
};

TEST_F(PortraitJobTest, APassAsksTwiceStoresTheSnapshotAndATraitAndMarksTheProfileStale) {
  days_of_work(6);
  store.set_string_setting("profile_generated_at", "123");
  reply(kGrouping);
  reply(R"({"traits": [{"op": "add", "kind": "habit", "statement": "You start around 09:00.", "evidence": ["M1"]}]})");
  vlog::Capture log;
  auto sum = jobs::refresh_portrait(store, &app);
  ASSERT_TRUE(sum) << sum.error();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("x-nimbo-purpose"), "portrait");
    auto body = jsonx::parse_strict(r.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["response_format"]["type"], "json_object");
  }
  EXPECT_TRUE(user_text(0).starts_with("THE SUBJECTS OF THEIR DAYS")) << user_text(0);
  EXPECT_TRUE(user_text(1).starts_with("MEASURED FROM WHAT QUILLET READS")) << user_text(1);
  EXPECT_NE(log.text().find("[portrait] 1 project(s); traits +1 added, 0 kept, 0 revised, 0 retired, 0 dropped"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(app.taken_events(), (std::vector<std::string>{"portrait-changed"}));

  auto snap = portrait::snapshot(store);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->at, now);
  EXPECT_EQ(snap->measured.active_days, 6u);
  ASSERT_EQ(snap->projects.size(), 1u);
  EXPECT_EQ(snap->projects[0].includes, (std::vector<std::string>{"Quillet"}));
  EXPECT_EQ(setting("portrait_reasoned_at"), std::to_string(now));
  EXPECT_EQ(setting("profile_generated_at"), "0");
  auto traits = storage::list_traits(store);
  ASSERT_EQ(traits.size(), 1u);
  EXPECT_EQ(traits[0].evidence, (std::vector<std::string>{"Measured: the shape of a day"}));
}

TEST_F(PortraitJobTest, OnlyAddsRevisesAndRetiresMarkTheProfileStale) {
  struct Case {
    const char* op;
    const char* profile_after;
  } cases[] = {
      {R"({"op": "keep", "id": "T1", "evidence": ["M1"]})", "123"},
      {R"({"op": "revise", "id": "T1", "statement": "You start early.", "evidence": ["M1"]})", "0"},
      {R"({"op": "add", "kind": "habit", "statement": "You start early", "evidence": ["M1"]})", "123"},  // a keep
  };
  days_of_work(6);
  storage::insert_trait(store, "tr_1", "habit", "You start early.", "", "weak", std::nullopt, {}, now);
  for (const auto& c : cases) {
    store.set_string_setting("profile_generated_at", "123");
    reply(kGrouping);
    reply(fmt::format(R"({{"traits": [{}]}})", c.op));
    auto sum = jobs::refresh_portrait(store, &app);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(sum->added + sum->revised + sum->kept, 1u) << c.op;
    EXPECT_EQ(setting("profile_generated_at"), c.profile_after) << c.op;
  }
}

TEST_F(PortraitJobTest, WithFewerThanFiveDaysNothingIsAskedOrStoredAndThePassStaysDue) {
  days_of_work(4);
  vlog::Capture log;
  auto sum = jobs::refresh_portrait(store, &app);
  ASSERT_TRUE(sum);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_NE(log.text().find("[portrait] 0 project(s); traits +0 added, 0 kept, 0 revised, 0 retired, 0 dropped"),
            std::string::npos);
  EXPECT_EQ(app.taken_events(), (std::vector<std::string>{"portrait-changed"}));
  EXPECT_FALSE(setting("portrait_snapshot"));
  EXPECT_FALSE(setting("portrait_reasoned_at"));
  portrait::refresh_if_due(store, now);
  EXPECT_EQ(queued(), 1);
}

TEST_F(PortraitJobTest, AFailedCallEndsThePassWithoutStoringItsResults) {
  days_of_work(6);
  reply("", 500);
  EXPECT_FALSE(jobs::refresh_portrait(store, &app));
  EXPECT_EQ(server.request_count(), 1u);

  reply(kGrouping);
  reply("", 500);
  EXPECT_FALSE(jobs::refresh_portrait(store, &app));
  EXPECT_FALSE(setting("portrait_snapshot"));
  EXPECT_FALSE(setting("portrait_reasoned_at"));
  EXPECT_TRUE(app.taken_events().empty());

  unsetenv("OPENAI_API_KEY");
  auto none = jobs::refresh_portrait(store, &app);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "not signed in, so portrait cannot run -- sign in under Settings");
}

TEST_F(PortraitJobTest, AnUnreadableGroupingStillStoresTheSnapshotAndReasonsTraits) {
  days_of_work(6);
  reply("I would group these into Quillet and admin.");
  reply("{\"traits\": []}");
  auto sum = jobs::refresh_portrait(store, &app);
  ASSERT_TRUE(sum);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(sum->projects, 0u);
  auto snap = portrait::snapshot(store);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->projects.empty());
}

TEST_F(PortraitJobTest, ASnapshotWithIllFormedTextIsStoredWithTheTextReplaced) {
  days_of_work(5);
  const int64_t s = at(2025, 3, 19, 11);
  episode(s, s + 5 * kHour, "Deck \xff draft", "work", "Quillet");
  reply(kGrouping);
  reply("{\"traits\": []}");
  ASSERT_TRUE(jobs::refresh_portrait(store, &app));
  auto snap = portrait::snapshot(store);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->measured.focus.longest.at(0).title, "Deck \uFFFD draft");
}

TEST_F(PortraitJobTest, ADroppedOperationIsLoggedWithItsTextOnlyWhenContentMayBeLogged) {
  days_of_work(6);
  for (bool content : {false, true}) {
    if (content) setenv("VELLORY_LOG_CONTENT", "1", 1);
    reply(kGrouping);
    reply(R"({"traits": [{"op": "add", "kind": "habit", "statement": "You work 7 hours.", "evidence": ["M1"]}]})");
    vlog::Capture log;
    ASSERT_TRUE(jobs::refresh_portrait(store, &app));
    EXPECT_NE(log.text().find("traits +0 added, 0 kept, 0 revised, 0 retired, 1 dropped"), std::string::npos);
    EXPECT_NE(log.text().find("[portrait]   dropped: "), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("You work 7 hours") != std::string::npos, content) << log.text();
  }
  unsetenv("VELLORY_LOG_CONTENT");
}

TEST_F(PortraitJobTest, ThePassIsDueADayAfterTheLastAndQueuedOnce) {
  struct Case {
    std::optional<std::string> reasoned_at;
    bool due;
  } cases[] = {
      {std::nullopt, true},
      {"abc", true},
      {std::to_string(now - kDay), true},
      {std::to_string(now - kDay + 1), false},
      {std::to_string(now + kDay), false},  // a time in the future
      {"+" + std::to_string(now - 2 * kDay), true},
      {"99999999999999999999", true},  // overflows: 0
  };
  for (const auto& c : cases) {
    exec("DELETE FROM jobs");
    if (c.reasoned_at) store.set_string_setting("portrait_reasoned_at", *c.reasoned_at);
    portrait::refresh_if_due(store, now);
    portrait::refresh_if_due(store, now);
    EXPECT_EQ(queued(), c.due ? 1 : 0) << c.reasoned_at.value_or("(missing)");
  }
  store.set_string_setting("portrait_snapshot", "");
  EXPECT_FALSE(portrait::snapshot(store));
}

}  // namespace
