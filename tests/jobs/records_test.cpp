// Parsed messages read from job payloads and the check-in items' JSON.
#include <gtest/gtest.h>

#include "jobs/records.h"
#include "storage/loops/loops.h"

namespace {

using nlohmann::json;

TEST(ParsedMessages, StrictOnRequiredKeysLenientOtherwise) {
  auto one = jobs::parsed_message(json::parse(R"({"direction": "incoming", "text": "hi", "extra": 1})"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_FALSE(one->sender);
  EXPECT_FALSE(one->replying_to_me);
  EXPECT_FALSE(one->ts_utc);

  auto full = jobs::parsed_message(json::parse(
      R"({"sender":"Ann","direction":"outgoing","text":"ok","replying_to_me":true,"thread":"t","ts_utc":17,"reply_to_text":"q"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->sender, "Ann");
  EXPECT_TRUE(full->replying_to_me);
  EXPECT_EQ(full->ts_utc, 17);
  EXPECT_EQ(full->reply_to_text, "q");

  auto as_array = jobs::parsed_message(json::parse(R"([null, "incoming", "hi", false, null, null, null])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->text, "hi");

  struct Case {
    const char* body;
    const char* error;
  } bad[] = {
      {R"({"text": "hi"})", "missing field `direction`"},
      {R"({"direction": "incoming"})", "missing field `text`"},
      {R"({"direction": "incoming", "text": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"direction": "incoming", "text": "hi", "ts_utc": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"direction": "incoming", "text": "hi", "replying_to_me": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"([null, "incoming", "hi"])", "invalid length 3, expected struct ParsedMessage with 7 elements"},
  };
  for (const auto& c : bad) {
    auto r = jobs::parsed_message(json::parse(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(jobs::parsed_messages(json::parse(R"({"direction":"incoming","text":"hi"})")));
  auto list = jobs::parsed_messages(json::parse(R"([{"direction":"incoming","text":"a"},["B","outgoing","b",true,null,3,null]])"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].sender, "B");
}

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
