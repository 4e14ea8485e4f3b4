// The account hand-off in a real Secret Service: read once, and only when
// it is whole.
#include "app/handoff.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keychain.h"

namespace {

TEST(Handoff, ReadOnceAndOnlyWhenComplete) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  struct Case {
    const char* text;
    bool taken;
  } cases[] = {
      {R"({"email":"a@b.c","given":"Ann","token":"t"})", true},
      {R"({"token":"t","email":"a@b.c"})", true},
      {R"({"token":"","email":"a@b.c"})", false},
      {R"({"token":"t"})", false},
      {R"({"token":"t","email":"a@b.c","token":"u"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(keychain::set_item(accounts::kHandoffItem, c.text));
    EXPECT_EQ(accounts::take_handoff().has_value(), c.taken) << c.text;
    EXPECT_FALSE(keychain::get_item(accounts::kHandoffItem)) << c.text;
  }
  ASSERT_TRUE(accounts::leave_handoff({"tok", "X@y.z", ""}));
  EXPECT_EQ(keychain::get_item(accounts::kHandoffItem), R"({"email":"X@y.z","given":"","token":"tok"})");
  auto h = accounts::take_handoff();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->token, "tok");
  EXPECT_EQ(h->email, "X@y.z");
  EXPECT_FALSE(accounts::take_handoff());
}

}  // namespace
