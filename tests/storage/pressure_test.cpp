#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
