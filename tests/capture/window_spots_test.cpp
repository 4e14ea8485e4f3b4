// Window spots against a real encrypted database.
#include <gtest/gtest.h>

#include "capture/window_spots.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

using window_spots::Position;

class WindowSpots : public ::testing::Test {
 protected:
  void SetUp() override { window_spots::clear_for_tests(); }
  void TearDown() override { window_spots::clear_for_tests(); }
  storage_test::TempDir dir;
  storage::Storage store = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
};

TEST_F(WindowSpots, RememberStoresRoundedKeepsExact) {
  window_spots::remember(store, "card", {812.25, 64.0});
  EXPECT_EQ(store.get_string_setting("window_spot.card"), "812.2,64.0");
  EXPECT_EQ(window_spots::spot("card"), (Position{812.25, 64.0}));
  window_spots::clear_for_tests();  // a restart
  window_spots::load_all(store);
  EXPECT_EQ(window_spots::spot("card"), (Position{812.2, 64.0}));
}

TEST_F(WindowSpots, ForgetSurvivesRestart) {
  window_spots::remember(store, "sticky", {1, 2});
  window_spots::forget(store, "sticky");
  EXPECT_FALSE(window_spots::spot("sticky"));
  EXPECT_EQ(store.get_string_setting("window_spot.sticky"), "");
  window_spots::load_all(store);
  EXPECT_FALSE(window_spots::spot("sticky"));
}

TEST_F(WindowSpots, LoadingReadsOnlyGoodValuesOfTheThreeLabels) {
  store.set_string_setting("window_spot.overlay", "10.5, 20");
  store.set_string_setting("window_spot.sticky", "inf,3");
  store.set_string_setting("window_spot.card", "42");
  window_spots::remember(store, "other", {5, 6});
  window_spots::clear_for_tests();
  window_spots::load_all(store);
  EXPECT_EQ(window_spots::spot("overlay"), (Position{10.5, 20}));
  EXPECT_FALSE(window_spots::spot("sticky"));
  EXPECT_FALSE(window_spots::spot("card"));
  EXPECT_FALSE(window_spots::spot("other"));
  EXPECT_EQ(store.get_string_setting("window_spot.sticky"), "inf,3");  // bad values stay
  EXPECT_EQ(store.get_string_setting("window_spot.other"), "5.0,6.0");
}
