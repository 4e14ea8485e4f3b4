// The model's trait operations checked and applied: every refusal with its
// message, the counts, and the user's own decisions respected.
#include "portrait_fixture.h"
#include "core/text.h"
#include "storage/traits/traits.h"

namespace {

using namespace portrait_test;
using nlohmann::json;

class TraitOpsTest : public PortraitTest {
 protected:
  void SetUp() override {
    PortraitTest::SetUp();
    storage::insert_trait(store, "tr_1", "habit", "You start at 09:00.", "", "strong", std::nullopt, {"Measured: old"}, now - 10);
    storage::insert_trait(store, "tr_2", "relationship", "You answer Ana fast.", "", "weak", std::nullopt, {}, now - 20);
    storage::insert_trait(store, "tr_3", "rhythm", "You work late.", "", "weak", std::nullopt, {}, now - 30);
    storage::insert_trait(store, "tr_4", "habit", "You hate mornings.", "", "weak", std::nullopt, {}, now - 40);
    storage::confirm_trait(store, "tr_2");
    storage::reject_trait(store, "tr_4");
    mat.text = "usually starts 09:00; 6h 05m; 42% of days; 1,200 messages";
    mat.evidence = {{"M1", "Measured: the shape of a day"}, {"M3", "Measured: by kind"}, {"PR1", "Quillet -- 6h 05m"}};
    mat.traits = {{"T1", "tr_1"}, {"T2", "tr_2"}, {"T3", "tr_3"}};
  }
  portrait::RefreshSummary apply(const json& ops) {
    portrait::RefreshSummary sum;
    portrait::apply_traits(store, json{{"traits", ops}}.dump(), mat, now, sum);
    return sum;
  }
  std::string row(const std::string& where, const std::string& cols) {
    auto r = rows(fmt::format("SELECT {} FROM portrait_traits WHERE {}", cols, where));
    return r.empty() ? "" : r.front();
  }
  portrait::Material mat;
};

TEST_F(TraitOpsTest, EachOperationIsCheckedAndOnlyTheFirstFourteenCount) {
  const std::string long_statement = "You " + std::string(300, 'z');
  json ops = {
      {{"op", "add"}, {"kind", "habit"}, {"statement", ""}, {"evidence", {"X9", "Q99"}}},
      {{"op", "add"}, {"kind", "habit"}, {"statement", "You work 7 hours a day."}, {"evidence", {"M1"}}},
      {{"op", "add"}, {"kind", "habit"}, {"statement", " You work 6 hours on 42% of days. "}, {"strength", "Strong"},
       {"evidence", {"M3", "m3", "[M3]."}}},
      {{"op", "add"}, {"kind", "Habit"}, {"statement", "You nap."}, {"evidence", {"M1"}}},
      {{"op", "add"}, {"kind", "habit"}, {"statement", "YOU WORK 6 hours on 42% of days!!"}, {"evidence", {"M1"}}},
      {{"op", "add"}, {"kind", "habit"}, {"statement", "you hate, mornings"}, {"evidence", {"M1"}}},
      {{"op", "keep"}, {"id", "t1"}, {"evidence", json::array()}},
      {{"op", "revise"}, {"id", "T2"}, {"statement", "You answer fast."}, {"evidence", {"M1"}}},
      {{"op", "retire"}, {"id", "T2"}, {"reason", "gone"}},
      {{"op", "revise"}, {"id", "T9"}, {"statement", "You do."}, {"evidence", {"M1"}}},
      {{"op", "Add"}},
      {{"op", "add"}, {"kind", "relationship"}, {"person", "Nobody"}, {"statement", "You write to Nobody daily."},
       {"evidence", {"PR1"}}},
      {{"op", "add"}, {"kind", "focus"}, {"statement", long_statement}, {"evidence", {"M1"}}},
      {{"op", "retire"}, {"id", "T3"}, {"reason", "no\nlonger"}},
      {{"op", "add"}, {"kind", "habit"}, {"statement", "You should not exist."}, {"evidence", {"M1"}}},
      {{"op", "keep"}, {"id", "T8"}},
  };
  auto sum = apply(ops);
  EXPECT_EQ(sum.dropped, (std::vector<std::string>{
                             "\"\": no evidence it was shown",
                             "\"You work 7 hours a day.\": states 7, which was never measured",
                             "\"You nap.\": unknown kind \"Habit\"",
                             "\"you hate, mornings\": they rejected this before",
                             "revise of T2: they confirmed it",
                             "retire of T2: they confirmed it",
                             "revise of an unknown trait \"T9\"",
                             "unknown operation \"Add\"",
                         }));
  EXPECT_EQ(sum.added, 3u);
  EXPECT_EQ(sum.kept, 2u);
  EXPECT_EQ(sum.revised, 0u);
  EXPECT_EQ(sum.retired, 1u);

  auto added = rows("SELECT id FROM portrait_traits WHERE statement = 'You work 6 hours on 42% of days.'");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0].starts_with("tr_") && added[0].size() == 15) << added[0];
  EXPECT_EQ(row("id = '" + added[0] + "'", "strength, evidence, times_seen, status, confidence"),
            "moderate|[\"Measured: by kind\"]|2|active|inferred");
  EXPECT_EQ(row("id = 'tr_1'", "evidence, times_seen"), "[\"Measured: old\"]|2");
  EXPECT_EQ(row("id = 'tr_2'", "statement, status"), "You answer Ana fast.|active");
  EXPECT_EQ(row("id = 'tr_3'", "status, retired_reason"), "retired|no longer");
  EXPECT_EQ(row("kind = 'relationship' AND id != 'tr_2'", "coalesce(person_id, 'NULL')"), "NULL");
  EXPECT_EQ(row("kind = 'focus'", "statement"), text::first_chars(long_statement, 220) + "\u2026");
  EXPECT_TRUE(rows("SELECT 1 FROM portrait_traits WHERE statement = 'You should not exist.'").empty());
}

TEST_F(TraitOpsTest, AReplyWithOneBadValueAppliesNothing) {
  for (const char* reply : {
           R"({"traits": [{"op": "keep", "id": "T1"}, {"op": "add", "person": null}]})",
           R"({"traits": [{"op": "keep", "id": "T1", "evidence": "M1"}]})",
           R"({"traits": [{"op": "keep", "id": "T1", "id": "T3"}]})",
           R"({"traits": [{"op": "keep", "id": "T1"}]} {"traits": []})",
           "not json",
       }) {
    portrait::RefreshSummary sum;
    portrait::apply_traits(store, reply, mat, now, sum);
    EXPECT_EQ(sum.kept + sum.dropped.size(), 0u) << reply;
  }
  EXPECT_EQ(row("id = 'tr_1'", "times_seen"), "1");
  // A fenced reply in prose reads as the object inside.
  portrait::RefreshSummary sum;
  portrait::apply_traits(store, "Sure:\n```json\n{\"traits\": [{\"op\": \"keep\", \"id\": \"T1\"}]}\n```\nDone.", mat,
                         now, sum);
  EXPECT_EQ(sum.kept, 1u);
}

TEST_F(TraitOpsTest, ARejectionMadeDuringThePassStandsAgainstReviseAndRetire) {
  // The material is written with T1 active; the user rejects it before the
  // model's operations are applied.
  auto real = portrait::material(store, portrait::Measured{}, {}, now);
  ASSERT_EQ(real.traits.at("T1"), "tr_1");
  storage::reject_trait(store, "tr_1");
  auto sum = apply({{{"op", "revise"}, {"id", "T1"}, {"statement", "You start at 09:00 sharp."},
                     {"evidence", {"M1"}}},
                    {{"op", "retire"}, {"id", "T1"}, {"reason", "stale"}}});
  (void)real;
  EXPECT_EQ(sum.dropped, (std::vector<std::string>{"revise of T1: they rejected it"}));
  EXPECT_EQ(sum.retired, 1u);
  EXPECT_EQ(row("id = 'tr_1'", "statement, status, coalesce(retired_reason, 'NULL')"),
            "You start at 09:00.|rejected|NULL");
}

TEST_F(TraitOpsTest, AReviseRestatesTheRowButKeepsItsKindAndConfidence) {
  auto sum = apply({{{"op", "revise"}, {"id", "T3"}, {"statement", "You work late on 42% of days."},
                     {"detail", "Seen  often."}, {"strength", "strong"}, {"evidence", {"PR1", "M1"}}}});
  EXPECT_EQ(sum.revised, 1u);
  EXPECT_EQ(row("id = 'tr_3'", "kind, statement, detail, strength, evidence, times_seen, confidence, last_seen_at"),
            fmt::format("rhythm|You work late on 42% of days.|Seen often.|strong|[\"Quillet -- 6h 05m\",\"Measured: the "
                        "shape of a day\"]|2|inferred|{}",
                        now));
}

TEST(PortraitNumbers, NumbersAreCheckedAsWritten) {
  EXPECT_EQ(portrait::number_tokens("at 7, 19:30 and 1,200 or 42%; v2.5.1"),
            (std::vector<std::string>{"7", "19:30", "1,200", "42%", "2.5.1"}));
  struct Case {
    const char* text;
    const char* material;
    std::optional<std::string> first_missing;
  } cases[] = {
      {"You work 6 hours", "6h 05m a day", std::nullopt},
      {"You work 6 hours", "16h", "6"},
      {"42 of them", "42% of days", "42"},
      {"42% of days", "42", "42%"},
      {"no numbers", "", std::nullopt},
      {"1 and 2 and 3", "1 3", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(portrait::numbers_in(c.text, c.material), c.first_missing) << c.text;
}

}  // namespace
