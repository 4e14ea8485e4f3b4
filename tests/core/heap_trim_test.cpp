// When the allocator's free pages go back to the system: once, a quiet
// spell after the last work, and never while work keeps finishing.
#include "core/heap_trim.h"

#include <gtest/gtest.h>

namespace {

using heap_trim::kQuietMs;

TEST(HeapTrim, PagesGoBackOnceAQuietSpellAfterTheLastWork) {
  heap_trim::Quiet quiet;
  EXPECT_FALSE(quiet.wait_ms(0));  // nothing done yet: nothing to wait for
  EXPECT_FALSE(quiet.take_due(10 * kQuietMs));

  quiet.worked(1000);
  EXPECT_EQ(quiet.wait_ms(1000), kQuietMs);
  EXPECT_FALSE(quiet.take_due(1000 + kQuietMs - 1));
  // Work finishing again puts the spell off.
  quiet.worked(1500);
  EXPECT_FALSE(quiet.take_due(1000 + kQuietMs));
  EXPECT_EQ(quiet.wait_ms(1000 + kQuietMs), 500);
  EXPECT_TRUE(quiet.take_due(1500 + kQuietMs));
  // Once only, until more work.
  EXPECT_FALSE(quiet.take_due(1500 + 5 * kQuietMs));
  EXPECT_FALSE(quiet.wait_ms(1500 + 5 * kQuietMs));

  // A wake-up that comes late still finds them due, at once.
  quiet.worked(20'000);
  EXPECT_EQ(quiet.wait_ms(20'000 + 3 * kQuietMs), 0);
  EXPECT_TRUE(quiet.take_due(20'000 + 3 * kQuietMs));
}

}  // namespace
