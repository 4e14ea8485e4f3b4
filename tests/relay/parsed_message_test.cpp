// Parsed chat messages as job payloads carry them.
#include <gtest/gtest.h>

#include "relay/conversations.h"

namespace {

using nlohmann::json;

TEST(ParsedMessages, StrictOnRequiredKeysLenientOtherwise) {
  auto one = conversations::parsed_message(json::parse(R"({"direction": "incoming", "text": "hi", "extra": 1})"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_FALSE(one->sender);
  EXPECT_FALSE(one->replying_to_me);
  EXPECT_FALSE(one->ts_utc);

  auto full = conversations::parsed_message(json::parse(
      R"({"sender":"Ann","direction":"outgoing","text":"ok","replying_to_me":true,"thread":"t","ts_utc":17,"reply_to_text":"q"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->sender, "Ann");
  EXPECT_TRUE(full->replying_to_me);
  EXPECT_EQ(full->ts_utc, 17);
  EXPECT_EQ(full->reply_to_text, "q");

  auto as_array = conversations::parsed_message(json::parse(R"([null, "incoming", "hi", false, null, null, null])"));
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
    auto r = conversations::parsed_message(json::parse(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(conversations::parsed_messages(json::parse(R"({"direction":"incoming","text":"hi"})")));
  auto list = conversations::parsed_messages(json::parse(R"([{"direction":"incoming","text":"a"},["B","outgoing","b",true,null,3,null]])"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].sender, "B");
}

TEST(ParsedMessages, WrittenFormReadsBackInFieldOrder) {
  conversations::ParsedMessage m{"Ann", "incoming", "hi", true, std::nullopt, 42, "q"};
  const auto j = conversations::to_json(m);
  EXPECT_EQ(j.dump(),
            R"({"sender":"Ann","direction":"incoming","text":"hi","replying_to_me":true,"thread":null,"ts_utc":42,)"
            R"("reply_to_text":"q"})");
  auto back = conversations::parsed_message(json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

}  // namespace
