// Next-step offers written compactly in their key order and read back
// strictly.
#include <gtest/gtest.h>

#include "core/offer.h"

namespace {

TEST(OfferRecord, WritesCompactlyInKeyOrder) {
  offers::Offer o{"id1", "email", std::nullopt, "checkin", "Why", "Send it?", {}};
  o.choices.push_back({"Review", std::nullopt, "chat9", std::nullopt, std::nullopt, std::nullopt});
  o.choices.push_back({"Later", "remind me", std::nullopt, "r1", 0, std::nullopt});
  o.choices.push_back({"Go", std::nullopt, std::nullopt, std::nullopt, std::nullopt, dream::AgentStart{"do", "web"}});
  o.choices.push_back({"Not now"});
  EXPECT_EQ(offers::offer_text(o),
            R"({"id":"id1","kind":"email","person":null,"moment":"checkin","why":"Why","question":"Send it?",)"
            R"("choices":[{"label":"Review","ask":null,"open_chat":"chat9"},)"
            R"({"label":"Later","ask":"remind me","ready_later":"r1","later_until":0},)"
            R"({"label":"Go","ask":null,"agent":{"text":"do","kind":"web"}},{"label":"Not now","ask":null}]})");
  auto back = offers::read_offer(offers::offer_text(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(offers::offer_text(*back), offers::offer_text(o));
}

TEST(OfferRecord, ReadsStrictly) {
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"why":"w","question":"q","choices":[],"extra":1})", true},
      {R"({"why":"w","question":"q","choices":[{"label":"x","ask":"a"}],"person":"Ann"})", true},
      {R"({"question":"q","choices":[]})", false},
      {R"({"why":"w","choices":[]})", false},
      {R"({"why":"w","question":"q"})", false},
      {R"({"why":"w","question":"q","choices":[{"ask":"a"}]})", false},
      {R"({"why":"w","question":"q","choices":[],"why":"again"})", false},
      {R"({"why":"w","question":"q","choices":[{"label":"x","later_until":"soon"}]})", false},
      {R"({"why":"w","question":"q","choices":[{"label":"x","agent":{"text":"t"}}]})", false},
      {R"({"id":7,"why":"w","question":"q","choices":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(offers::read_offer(c.text).has_value(), c.reads) << c.text;
  auto bare = offers::read_offer(R"({"why":"w","question":"q","choices":[]})");
  EXPECT_EQ(bare->id, "");
  EXPECT_EQ(bare->moment, "");
  EXPECT_FALSE(bare->person);
}

}  // namespace
