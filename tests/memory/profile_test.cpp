// The profile: the material the model writes it from, the rewrite against a
// loopback model and the due rule that queues the job.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "memory/profile.h"
#include "portrait_fixture.h"
#include "storage/events/events.h"
#include "storage/instructions/instructions.h"
#include "storage/jobs/jobs.h"

namespace {

using portrait_test::kDay;
using portrait_test::kHour;
using portrait_test::kMin;
using testsupport::Reply;

class Profile : public portrait_test::PortraitTest {
 protected:
  void SetUp() override {
    PortraitTest::SetUp();
    store.set_string_setting("user_name", "Maya");
  }
  std::string material() { return profile::material(store, now); }
  // The part of the material that starts with `heading`, up to the next
  // empty line.
  std::string part(const std::string& heading) {
    const std::string m = material();
    auto at = m.find("\n" + heading + "\n");
    if (at == std::string::npos) return "";
    auto end = m.find("\n\n", at + 1);
    return m.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
  }
  void profile_reply(const std::string& content) {
    server.enqueue_for("profile", Reply::json(200, testsupport::chat_reply(content)));
  }
  size_t queued_refreshes() {
    return rows("SELECT id FROM jobs WHERE kind = 'refresh_profile' AND status = 'queued'").size();
  }
};

TEST_F(Profile, AnEmptyMemoryIsTheIdentityAloneAndIsStillRewritten) {
  const std::string expected = "WHO THEY ARE:\n  name: Maya\n  today: Thursday 20 March 2025\n";
  EXPECT_EQ(material(), expected);

  profile_reply("  WHO\nMaya, as far as the record shows.\n\n");
  vlog::Capture log;
  auto done = profile::refresh_now(store);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto body = jsonx::parse_strict(server.requests()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][1]["content"], expected);
  const std::string system = (*body)["messages"][0]["content"];
  for (const char* rule : {"not a copy of the records", "four short sections, plain prose, each 1-3 sentences",
                           "do not state them, and do not state their opposite", "Under 300 words."})
    EXPECT_NE(system.find(rule), std::string::npos) << rule;
  auto p = profile::current(store);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "WHO\nMaya, as far as the record shows.");
  EXPECT_EQ(p->generated_at, now);
  EXPECT_NE(log.text().find("[profile] rewritten (37 chars)\n"), std::string::npos) << log.text();
}

TEST_F(Profile, ABlankOrEmptyReplyOrAFailedCallKeepsTheProfileBefore) {
  store.set_string_setting("profile_text", "Older profile");
  store.set_string_setting("profile_generated_at", "1000");
  for (const char* reply : {" \n  \n", "{}", "```json\n{}\n```"}) {
    profile_reply(reply);
    auto blank = profile::refresh_now(store);
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_FALSE(*blank) << reply;
  }
  server.enqueue_for("profile", Reply::with(400, R"({"error":{"message":"bad request"}})"));
  EXPECT_FALSE(profile::refresh_now(store));
  unsetenv("OPENAI_API_KEY");
  auto signed_out = profile::refresh_now(store);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "not signed in, so profile cannot run -- sign in under Settings");
  EXPECT_EQ(server.requests().size(), 4u);
  auto p = profile::current(store);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "Older profile");
  EXPECT_EQ(p->generated_at, 1000);
}

TEST_F(Profile, ThisWeekGroupsTitlesByAsciiCaseAndKeepsTheTenLongest) {
  // Newest first: the newer of two "Atlas deck" titles names the group.
  episode(now - 1 * kHour, now - 1 * kHour + 30 * kMin, "Atlas Deck", "work");
  episode(now - 2 * kDay, now - 2 * kDay + 20 * kMin, "atlas deck", "comms");
  episode(now - 3 * kHour, now - 3 * kHour + 5 * kMin, "\u00c4rger", "admin");
  episode(now - 4 * kHour, now - 4 * kHour + 4 * kMin, "\u00e4rger", "admin");
  episode(now - 5 * kHour, now - 5 * kHour + 30'000, "Quick look", "other");
  episode(now - 6 * kHour, now - 6 * kHour + 90 * kMin, "Film night", "leisure");
  episode(now - 8 * kDay, now - 8 * kDay + 90 * kMin, "Last week", "work");
  for (int i = 0; i < 6; ++i)
    episode(now - (10 + i) * kHour, now - (10 + i) * kHour + (10 + i) * kMin, "Task " + std::to_string(i), "work");
  const std::string ten =
      "THIS WEEK (most time first):\n"
      "  - Atlas Deck [work] ~50 min\n"
      "  - Task 5 [work] ~15 min\n"
      "  - Task 4 [work] ~14 min\n"
      "  - Task 3 [work] ~13 min\n"
      "  - Task 2 [work] ~12 min\n"
      "  - Task 1 [work] ~11 min\n"
      "  - Task 0 [work] ~10 min\n"
      "  - \u00c4rger [admin] ~5 min\n"
      "  - \u00e4rger [admin] ~4 min\n";
  // Under a minute still reads as one.
  EXPECT_EQ(part("THIS WEEK (most time first):"), ten + "  - Quick look [other] ~1 min\n");
  // An eleventh title pushes the shortest out.
  episode(now - 20 * kHour, now - 20 * kHour + 2 * kMin, "Inbox", "comms");
  EXPECT_EQ(part("THIS WEEK (most time first):"), ten + "  - Inbox [comms] ~2 min\n");

  // A week of leisure only keeps the heading.
  exec("DELETE FROM episodes WHERE activity != 'leisure'");
  EXPECT_EQ(part("THIS WEEK (most time first):"), "THIS WEEK (most time first):\n");
}

TEST_F(Profile, SpareTimeAboutMeAndStandingRequestsFollowTheirRules) {
  storage::record_leisure_sighting(store, "Chess openings", "YouTube", now - kHour);
  for (int i = 1; i <= 25; ++i) {
    clock.set_now_ms(now + i);
    storage::add_instruction(store, "about_me", " note " + std::to_string(i) + " ");
  }
  clock.set_now_ms(now);
  storage::add_instruction(store, "ignore", " the newsletter ");

  const std::string about = part("WHAT THEY TOLD NIMBO ABOUT THEMSELVES (their own words, most recent last):");
  EXPECT_EQ(about.find("note 5\n"), std::string::npos) << about;
  EXPECT_TRUE(about.starts_with("WHAT THEY TOLD NIMBO ABOUT THEMSELVES (their own words, most recent last):\n"
                                "  - note 6\n"))
      << about;
  EXPECT_TRUE(about.ends_with("  - note 25\n")) << about;
  // Standing requests keep their text as stored.
  EXPECT_EQ(part("THEY HAVE ASKED NIMBO TO:"), "THEY HAVE ASKED NIMBO TO:\n  - ignore:  the newsletter \n");

  struct Case {
    std::optional<std::string> record_leisure;
    bool shown;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{"true", true}, Case{"false", false}, Case{"TRUE", false}}) {
    if (c.record_leisure) store.set_string_setting("record_leisure", *c.record_leisure);
    else exec("DELETE FROM settings WHERE key = 'record_leisure'");
    EXPECT_EQ(part("SPARE TIME:"), c.shown ? "SPARE TIME:\n  - Chess openings (YouTube) seen on 1 day\n" : "")
        << c.record_leisure.value_or("absent");
  }
}

TEST_F(Profile, IsDueWhenMissingStaleOrSixHoursOldAndQueuedOnce) {
  EXPECT_TRUE(profile::queue_refresh_if_due(store, now));
  EXPECT_FALSE(profile::queue_refresh_if_due(store, now));  // one waits already
  EXPECT_EQ(queued_refreshes(), 1u);
  exec("DELETE FROM jobs");

  store.set_string_setting("profile_text", "Maya leads the Atlas launch.");
  struct Case {
    std::string generated_at;
    bool due;
  };
  const Case cases[] = {
      {std::to_string(now - kMin), false},
      {std::to_string(now + kHour), false},  // written "later" is not due either
      {std::to_string(now - 6 * kHour + 1), false},
      {std::to_string(now - 6 * kHour), true},
      {"0", true},
      {"soon", true},
  };
  for (const auto& c : cases) {
    store.set_string_setting("profile_generated_at", c.generated_at);
    EXPECT_EQ(profile::queue_refresh_if_due(store, now), c.due) << c.generated_at;
    EXPECT_EQ(queued_refreshes(), c.due ? 1u : 0u) << c.generated_at;
    exec("DELETE FROM jobs");
  }
  // White space is no profile.
  store.set_string_setting("profile_text", " \n ");
  store.set_string_setting("profile_generated_at", std::to_string(now));
  EXPECT_FALSE(profile::current(store));
  EXPECT_TRUE(profile::queue_refresh_if_due(store, now));
}

TEST(ProfileLines, PeopleAndExchanges) {
  using V = std::vector<std::string>;
  std::vector<profile::PersonFacts> people = {
      {"Ana", {{"works at Acme", "tentative"}, {"leads design", "confirmed"}}, "met in Pune"},
      {"Bo", {{"likes tea", "tentative"}}, std::nullopt},
      {"Cy", {{"runs ops", "user_confirmed"}}, ""}};
  EXPECT_EQ(profile::people_lines(people), (V{"  - Ana -- their leads design; met in Pune", "  - Cy -- their runs ops"}));

  const std::string long_answer(400, 'a');
  auto lines = profile::exchange_lines({{"How?", long_answer}, {"(nothing; Nimbo wrote this first)", long_answer}});
  EXPECT_EQ(lines[0], "- You asked: How?\n  Nimbo said: " + std::string(300, 'a'));
  EXPECT_EQ(lines[1].size(), std::string("- You asked: (nothing; Nimbo wrote this first)\n  Nimbo said: ").size() + 400);
}

}  // namespace
