#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "core/regex.h"

namespace {

TEST(Uuid, V4FormatVersionAndVariant) {
  auto shape = rx::Regex::must("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = uuid::v4();
    ASSERT_TRUE(shape.search(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(SecureRandom, FillsLargeBuffersAndDiffers) {
  // Larger than one getrandom call is guaranteed to return at once.
  std::string a(1 << 20, '\0');
  ASSERT_TRUE(secure_random::fill(a.data(), a.size()));
  EXPECT_TRUE(secure_random::fill(nullptr, 0));
  std::string b = secure_random::bytes(1 << 20);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_NE(a, b);
  // No long run of zeros left unfilled at the end.
  EXPECT_NE(a.substr(a.size() - 64), std::string(64, '\0'));
  EXPECT_EQ(secure_random::bytes(0), "");
}

}  // namespace
