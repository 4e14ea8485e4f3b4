// The deep-link listener: which payloads bring the main window forward on
// "today", and which do nothing at all.
#include <gtest/gtest.h>

#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/recording_app.h"
#include "voice/deep_link.h"

namespace {

using nlohmann::json;

TEST(DeepLink, WellFormedBatchesGoToTodayAndAnythingElseDoesNothing) {
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  struct Case {
    const char* name;
    json payload;
    bool navigates;
  };
  for (const auto& c : std::vector<Case>{
           {"one link", json::array({"quillet://x"}), true},
           {"no links", json::array(), true},
           {"two links, one event", json::array({"quillet://today", "quillet://settings?page=voice"}), true},
           {"an object", json::object({{"url", "quillet://x"}}), false},
           {"a bare string", "quillet://x", false},
           {"a number inside", json::array({3}), false},
           {"a bare word", json::array({"today"}), false},
           {"nothing after the colon", json::array({"quillet:"}), false},
           {"white space inside", json::array({"quillet://a b"}), false},
           {"a scheme starting with a digit", json::array({"9p://x"}), false},
       }) {
    SCOPED_TRACE(c.name);
    testsupport::RecordingApp app(db);
    voice::deep_link_listener(app, c.payload);
    EXPECT_EQ(app.taken_events(), c.navigates ? std::vector<std::string>{"navigate \"today\""} : std::vector<std::string>{});
  }
}

}  // namespace
