// The portrait traits store on a real database: listing order and row
// reading, the strength rule, keeps and revises, retiring, the user's
// confirm and reject, and the statements a forget previews.
#include <gtest/gtest.h>

#include "storage/traits/traits.h"
#include "people_fixture.h"

namespace {

using namespace people_test;

class TraitsStoreTest : public PeopleStoreTest {
 protected:
  void add(const std::string& id, int64_t seen = kNow, const std::string& strength = "strong") {
    storage::insert_trait(s, id, "habit", "You " + id, "", strength, std::nullopt, {"M1: day"}, seen);
  }
  std::string col(const std::string& id, const std::string& column) {
    return one(fmt::format("SELECT {} FROM portrait_traits WHERE id = '{}'", column, id));
  }
};

TEST_F(TraitsStoreTest, ListsActiveThenRejectedThenRestEachLatestFirstAndSkipsUnreadableRows) {
  add("old_active", kNow - 365LL * 86'400'000);
  add("new_active", kNow);
  add("rejected_today", kNow + 5);
  add("retired", kNow + 9);
  storage::reject_trait(s, "rejected_today");
  storage::retire_trait(s, "retired", "gone", kNow);
  // Evidence that is not a JSON array of texts reads as none; a row whose
  // statement cannot be read is left out.
  exec("UPDATE portrait_traits SET evidence = 'not json' WHERE id = 'new_active'");
  exec("INSERT INTO portrait_traits (id, kind, statement, first_seen_at, last_seen_at, updated_at) "
       "VALUES ('bad', 'habit', 'x', 1, 'never', 1)");

  std::vector<std::string> ids;
  for (const auto& t : storage::list_traits(s)) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new_active", "old_active", "rejected_today", "retired"}));
  auto rows = storage::list_traits(s);
  EXPECT_TRUE(rows[0].evidence.empty());
  EXPECT_EQ(rows[1].evidence, (std::vector<std::string>{"M1: day"}));
  EXPECT_FALSE(rows[1].person_id.has_value());
}

TEST_F(TraitsStoreTest, StrengthIsKeptOnlyWhenExactlyOneOfTheThree) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"weak", "weak"}, {"strong", "strong"}, {"Strong", "moderate"}, {"", "moderate"}, {"very", "moderate"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("t{}", n++);
    add(id, kNow, c.given);
    EXPECT_EQ(col(id, "strength"), c.stored) << c.given;
    storage::restate_trait(s, id, "s", "d", c.given, {}, kNow);
    EXPECT_EQ(col(id, "strength"), c.stored) << c.given;
  }
}

TEST_F(TraitsStoreTest, KeepWithoutEvidenceKeepsTheOldButReviseStoresTheEmptyList) {
  add("t");
  storage::bump_trait_with_evidence(s, "t", kNow + 10, {});
  EXPECT_EQ(col("t", "evidence || '|' || times_seen || '|' || last_seen_at || '|' || updated_at"),
            fmt::format("[\"M1: day\"]|2|{}|{}", kNow + 10, kNow));
  storage::bump_trait_with_evidence(s, "t", kNow + 20, {"PR1: x"});
  EXPECT_EQ(col("t", "evidence || '|' || times_seen"), "[\"PR1: x\"]|3");
  storage::restate_trait(s, "t", "You now", "because", "weak", {}, kNow + 30);
  EXPECT_EQ(col("t", "statement || '|' || evidence || '|' || times_seen || '|' || updated_at"),
            fmt::format("You now|[]|4|{}", kNow + 30));
}

TEST_F(TraitsStoreTest, RetiresOnlyActiveTraitsWithTheReasonOnOneLineAndClipped) {
  add("a");
  add("r");
  storage::reject_trait(s, "r");
  storage::retire_trait(s, "r", "no", kNow + 1);
  EXPECT_EQ(col("r", "status || '|' || coalesce(retired_reason, 'NULL')"), "rejected|NULL");

  storage::retire_trait(s, "a", "line one\n  line two", kNow + 2);
  EXPECT_EQ(col("a", "status || '|' || retired_reason || '|' || updated_at"),
            fmt::format("retired|line one line two|{}", kNow + 2));
  storage::retire_trait(s, "a", "again", kNow + 3);
  EXPECT_EQ(col("a", "retired_reason || '|' || updated_at"), fmt::format("line one line two|{}", kNow + 2));

  add("long");
  storage::retire_trait(s, "long", std::string(250, 'x'), kNow);
  EXPECT_EQ(col("long", "retired_reason"), std::string(200, 'x') + "\u2026");
}

TEST_F(TraitsStoreTest, ConfirmBringsAnyTraitBackAndRejectKeepsConfidence) {
  add("t");
  clock.set_now_ms(kNow + 100);
  EXPECT_EQ(storage::reject_trait(s, "t"), 1);
  EXPECT_EQ(col("t", "status || '|' || confidence || '|' || updated_at"), fmt::format("rejected|inferred|{}", kNow + 100));
  EXPECT_EQ(storage::confirm_trait(s, "t"), 1);
  EXPECT_EQ(col("t", "status || '|' || confidence"), "active|user_confirmed");
  EXPECT_EQ(storage::reject_trait(s, "t"), 1);
  EXPECT_EQ(col("t", "status || '|' || confidence"), "rejected|user_confirmed");
  EXPECT_EQ(storage::confirm_trait(s, "missing"), 0);
  EXPECT_EQ(storage::reject_trait(s, "missing"), 0);
}

TEST_F(TraitsStoreTest, StatementsAboutAPersonNewestFirstCut) {
  person("p1", "Ana");
  storage::insert_trait(s, "t1", "relationship", "You write to Ana", "", "weak", "p1", {}, kNow);
  storage::insert_trait(s, "t2", "relationship", std::string(120, 'y'), "", "weak", "p1", {}, kNow + 1);
  storage::insert_trait(s, "t3", "habit", "Not about Ana", "", "weak", std::nullopt, {}, kNow + 2);
  auto guard = db_lock::lock(s.db());
  auto lines = storage::held::trait_statements_about(guard.conn(), "p1");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{std::string(100, 'y') + "\u2026", "You write to Ana"}));
}

TEST(PortraitClip, CollapsesWhitespaceAndCountsCharacters) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {{"  a \n\t b  ", 10, "a b"},
               {"ééééé", 5, "ééééé"},
               {"éééééé", 5, "ééééé\u2026"},
               {"", 3, ""},
               {"one two three", 7, "one two\u2026"}};
  for (const auto& c : cases) EXPECT_EQ(portrait::clip(c.in, c.n), c.out) << c.in;
}

}  // namespace
