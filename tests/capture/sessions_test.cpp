#include <gtest/gtest.h>

#include "capture/sessions.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

using storage_test::TempDir;

struct Sessions : ::testing::Test {
  TempDir dir;
  std::shared_ptr<storage::Storage> db = std::make_shared<storage::Storage>(
      storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
  std::optional<capture::WorkSession> state;
};

TEST_F(Sessions, SameKindContinuesAnotherKindCloses) {
  EXPECT_FALSE(capture::track_work_session(db, state, "Cursor", 1000));
  EXPECT_FALSE(capture::track_work_session(db, state, "Xcode", 2000));
  EXPECT_EQ(state->app, "Xcode");
  EXPECT_EQ(state->kind, "coding");
  auto closed = capture::track_work_session(db, state, "Safari", 3000);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, "coding");
  EXPECT_EQ(closed->app, "Xcode");
  EXPECT_EQ(closed->ended_at, 3000);
  EXPECT_EQ(state->kind, "research");
  EXPECT_EQ(db->queued_job_count("extract_session"), 1);
}

TEST_F(Sessions, TenMinutesWithoutCapturesEndsAtTheLastCapture) {
  capture::track_work_session(db, state, "Notes", 1000);
  EXPECT_FALSE(capture::track_work_session(db, state, "Notes", 1000 + 599999));
  auto closed = capture::track_work_session(db, state, "Notes", 1000 + 599999 + 600000);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->ended_at, 1000 + 599999);
  EXPECT_EQ(state->started_at, 1000 + 599999 + 600000);
  EXPECT_EQ(capture::session_kind("LibreOffice Writer"), "writing");
  EXPECT_EQ(capture::session_kind("code"), "other");
}

TEST(SessionTitle, AnswersAreTidiedOrFallBack) {
  struct Case {
    Result<std::string> answer;
    std::string title;
  } cases[] = {
      {std::string("Unclear."), "coding session"},
      {std::string("UNCLEAR"), "coding session"},
      {std::string(130, 'x'), "coding session"},
      {std::string("  \"Budget review for Q3.\"  "), "Budget review for Q3"},
      {fail("not signed in"), "coding session"},
      {std::string("\"\""), "coding session"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::tidy_title(c.answer, "coding"), c.title);
}

}  // namespace
