// The overnight block that closes the situation report.
#include <gtest/gtest.h>

#include "commands/situation.h"
#include "review/brief_overnight.h"
#include "review/dream.h"
#include "tests/storage/storage_fixture.h"
#include "storage/storage.h"

namespace {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kHour = 3'600'000;

class BriefOvernight : public ::testing::Test {
 protected:
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  void report(int64_t ended_at, std::vector<std::pair<std::string, std::string>> made) {
    dream::Report r;
    r.started_at = ended_at - kHour;
    r.ended_at = ended_at;
    for (auto& [title, state] : made) r.made.push_back({"t", title, "code", state});
    dream::save_report(db, r);
  }
};

TEST_F(BriefOvernight, TheSleptLineNamesWhatWasStarted) {
  EXPECT_FALSE(briefing::slept_line(db, kNow));
  EXPECT_EQ(commands::situation_overnight(db, kNow), "");
  db.set_string_setting("dream_report", "{not json");
  EXPECT_FALSE(briefing::slept_line(db, kNow));

  report(kNow - kHour, {{" Fix login ", "started"}, {"Draft deck", "started"}, {"Skipped", "failed"},
                        {"   ", "started"}, {"Slides", "started"}, {"Notes", "started"}});
  EXPECT_EQ(briefing::slept_line(db, kNow), "4 ready for you: Fix login, Draft deck, Slides, and more");
  // Only the line, with no line break before it.
  EXPECT_EQ(commands::situation_overnight(db, kNow),
            "WHILE YOU SLEPT: 4 ready for you: Fix login, Draft deck, Slides, and more\n");

  report(kNow - 19 * kHour, {{"Old", "started"}});
  EXPECT_FALSE(briefing::slept_line(db, kNow));
  report(0, {{"Running", "started"}});
  EXPECT_FALSE(briefing::slept_line(db, kNow));
}

}  // namespace
