#include <gtest/gtest.h>

#include <filesystem>

#include "core/clock.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

// The band reads only the file's size, so a sparse extension stands in for a
// large database.
TEST(PressureBand, SizeAgainstTheBudget) {
  storage_test::TempDir dir;
  const auto file = dir.path() / "vellory.db";
  auto store = storage::Storage::open_at(file, storage_test::test_key());
  struct Case {
    uint64_t size;
    int64_t budget_mb;  // 0: the default
    const char* band;
  };
  const Case cases[] = {
      {1'638'399'999, 0, "fine"}, {1'638'400'000, 0, "near"}, {2'048'000'000, 0, "over"},
      {2'048'000'000, -5, "fine"}, {2'048'000'000, 4096, "fine"}, {900'000, 1, "near"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    if (c.budget_mb != 0) store.set_int_setting("storage_budget_mb", c.budget_mb);
    std::filesystem::resize_file(file, c.size);
    EXPECT_EQ(store.pressure_band(), c.band);
  }
}

// Grouped by kind from `since` on (inclusive), the most frequent first, with
// the newest time and the number of apps.
TEST(RedactionSummary, GroupsByKindSinceATime) {
  storage_test::TempDir dir;
  auto store = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  vclock::ManualClock clock{1'000};
  vclock::install(&clock);
  storage::record_redactions(store, {"jwt"}, "Terminal");
  clock.set_now_ms(2'000);
  storage::record_redactions(store, {"card", "email", "email"}, "Mail");
  clock.set_now_ms(3'000);
  storage::record_redactions(store, {"email"}, "Slack");
  vclock::install(nullptr);

  auto groups = storage::redaction_summary(store, 2'000);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].label, "email");
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].last_at, 3'000);
  EXPECT_EQ(groups[0].app_count, 2);
  EXPECT_EQ(groups[1].label, "card");
  EXPECT_EQ(groups[1].app_count, 1);
  EXPECT_EQ(storage::redaction_summary(store, 1'000).size(), 3u);
  EXPECT_TRUE(storage::redaction_summary(store, 3'001).empty());
}

}  // namespace
