// The meeting brief through the housekeeping pass of the headless app: a
// real encrypted store, the vector store and a loopback server playing the
// models and the back end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/headless_shell.h"
#include "app/housekeeping.h"
#include "app/service_hooks.h"
#include "core/clock.h"
#include "core/guard.h"
#include "meetings/meeting_brief.h"
#include "memory/vector_store.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/research/research.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/temp_home.h"
#include "tests/app/pass_fixture.h"

namespace {

using testsupport::Reply;

constexpr int64_t kNow = testapp::PassFixture::kNow;  // 22:13 UTC
constexpr int64_t kHour = 3'600'000;

struct BriefPass : testapp::PassFixture {
  std::mutex mutex;
  std::vector<std::string> events;
  // What the model writes as the brief.
  virtual std::string brief() const { return "You have a call with Ann Lee tomorrow."; }

  void SetUp() override {
    PassFixture::SetUp();
    if (IsSkipped()) return;
    server.route("/v1/chat/completions", "meeting_brief", Reply::json(200, testsupport::chat_reply(brief())));
    app.set_event_sink([this](const std::string& event, const std::string&) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    });
  }

  int64_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::count(events.begin(), events.end(), name);
  }
  // One housekeeping pass and the brief pass it started, to its end.
  void pass() {
    shell::housekeeping_pass(app, clock);
    ASSERT_TRUE(wait_for([&] { return !meeting_brief::busy(); }));
  }
};

storage::Task pilot_review(const storage::Storage& db) {
  storage::NewTask t;
  t.description = "Pilot review call";
  t.source_app_name = "Mail";
  t.source_snippet = "Let's go over the pilot";
  t.confidence = "high";
  auto loop = storage::insert_task_with_contact_and_kind(db, t, std::string_view("Ann Lee"), "meeting");
  storage::set_task_deadline_ts(db, {{loop.id, kNow + 2 * kHour}});
  // Its research is current, so none is run.
  storage::save_person_research(db, "meeting3:" + loop.id, "meeting", std::nullopt, "{}", {}, kNow);
  return loop;
}

// A model that answers the brief with an empty object.
struct EmptyBriefPass : BriefPass {
  std::string brief() const override { return "{}"; }
};

TEST_F(EmptyBriefPass, AnEmptyAnswerOpensNoChatAndKeepsNoBrief) {
  const auto loop = pilot_review(*db);
  pass();
  EXPECT_FALSE(storage::newest_session_titled(*db, meeting_brief::chat_title(kNow + 2 * kHour, loop.description, "Ann Lee")));
  EXPECT_FALSE(storage::meeting_brief_kept(*db, loop.id));
  EXPECT_EQ(count("chats-changed"), 0);
  EXPECT_EQ(count("meeting-briefs-changed"), 0);
}

TEST_F(BriefPass, TheBriefOfAMeetingTwoHoursAheadIsWrittenOnce) {
  storage::NewTask t;
  t.description = "Pilot review call";
  t.source_app_name = "Mail";
  t.source_snippet = "Let's go over the pilot";
  t.confidence = "high";
  auto loop = storage::insert_task_with_contact_and_kind(*db, t, std::string_view("Ann Lee"), "meeting");
  storage::set_task_deadline_ts(*db, {{loop.id, kNow + 2 * kHour}});
  // Its research is current, so none is run.
  storage::save_person_research(*db, "meeting3:" + loop.id, "meeting", std::nullopt, "{}", {}, kNow);

  pass();
  const std::string title = meeting_brief::chat_title(kNow + 2 * kHour, loop.description, "Ann Lee");
  EXPECT_EQ(title, "12:13 AM with Ann Lee");
  auto chat = storage::newest_session_titled(*db, title);
  ASSERT_TRUE(chat);
  auto turns = storage::get_session_turns(*db, *chat);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].speaker, "nimbo");
  EXPECT_EQ(turns[0].text, "You have a call with Ann Lee tomorrow.");
  auto brief = storage::meeting_brief_kept(*db, loop.id);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->chat_id.value_or(""), *chat);
  EXPECT_FALSE(brief->seen_at);
  EXPECT_EQ(count("chats-changed"), 1);
  EXPECT_EQ(count("meeting-briefs-changed"), 1);
  EXPECT_EQ(count("notch-notify"), 1);
  // The brief offers a ready item through the hook start-up set.
  EXPECT_EQ(count("ready-changed"), 1);
  // The preparation is rebuilt after the brief.
  ASSERT_TRUE(wait_for([&] { return storage::meeting_prep_for_task(*db, loop.id).has_value(); }));
  ASSERT_TRUE(wait_for([&] { return count("meeting-prep-changed") >= 1; }));

  clock.advance_ms(300'000);
  pass();
  EXPECT_EQ(storage::get_session_turns(*db, *chat).size(), 1u);
  EXPECT_EQ(count("meeting-briefs-changed"), 1);
  EXPECT_EQ(count("chats-changed"), 1);
}

}  // namespace
