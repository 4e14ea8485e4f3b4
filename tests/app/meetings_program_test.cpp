// The real program's start: notes a crash left open are closed at their
// last save, and blank ones go, before anything else can open a note.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "storage/meetings/meetings.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"

namespace {

using testapp::Child;
using testapp::one;
using testsupport::Reply;

TEST(MeetingsProgram, ARestartClosesOpenNotesAtTheirLastSave) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  constexpr int64_t kStart = 1'700'000'000'000;
  std::string saved, blank;
  {
    vclock::ManualClock clock{kStart};
    vclock::install(&clock);
    auto db = storage::Storage::open();
    saved = *storage::start_meeting_note(db, "Zoom", "Design review");
    // A blank call of half a minute, closed before the crash: the sweep
    // that follows the close removes it too.
    blank = *storage::start_meeting_note(db, "Google Meet", std::nullopt);
    clock.advance_ms(30'000);
    storage::end_meeting_note(db, blank, "", 0);
    clock.advance_ms(25 * 60'000);
    storage::update_meeting_transcript(db, saved, "You: let's ship it", 0);
    ASSERT_TRUE(storage::open_session(db, "Slack", "chat", kStart));
    vclock::install(nullptr);
  }

  testsupport::LoopbackServer backend;
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url()});
  child.wait_for(R"(\[meeting\] closed 1 note\(s\) left open by a restart)");
  child.wait_for(R"(\+\d+ ms setup ends)");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT ended_at FROM meeting_notes WHERE id = '" + saved + "'"),
            std::to_string(kStart + 30'000 + 25 * 60'000));
  EXPECT_EQ(one(db, "SELECT count(*) FROM meeting_notes WHERE id = '" + blank + "'"), "0");
  EXPECT_EQ(one(db, "SELECT transcript FROM meeting_notes"), "You: let's ship it");
  EXPECT_EQ(one(db, "SELECT count(*) FROM sessions WHERE ended_at IS NULL"), "0");
}

}  // namespace
