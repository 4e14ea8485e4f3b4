// The check-in items' JSON.
#include <gtest/gtest.h>

#include "jobs/records.h"
#include "storage/loops/loops.h"

namespace {

using nlohmann::json;

TEST(CheckInItems, KeysInOrderAndNulls) {
  storage::checkin_store::CheckInItem item{"t1", "send deck", "Did it go?", "nudge", std::nullopt, "Slack",
                                           std::nullopt, "ready", true, std::nullopt};
  auto text = storage::checkin_store::items_json({item});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"([{"task_id":"t1","description":"send deck","question":"Did it go?","nudge":"nudge","when":null,)"
            R"("app":"Slack","contact":null,"state":"ready","moment":true,"quote":null}])");
  item.when = 5;
  item.contact = "Ann";
  EXPECT_EQ(storage::checkin_store::to_json(item)["when"], 5);
  EXPECT_EQ(storage::checkin_store::to_json(item)["contact"], "Ann");
}

}  // namespace
