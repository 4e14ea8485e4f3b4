// How much a learned procedure bears on a question: the relevance floor,
// the person and app bonuses, trust in the procedure and its age.
#include <gtest/gtest.h>

#include <cmath>

#include "memory/procedure_score.h"

namespace {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

procedural::Procedure base() {
  procedural::Procedure p;
  p.title = "Weekly report";
  p.body = "Send the numbers on Fridays";
  p.steps = {"open the sheet", "paste totals"};
  p.scope = "Slack";
  p.person_id = "p1";
  p.confidence = "tentative";
  p.origin = "learned";
  p.last_seen_at = p.updated_at = kNow;
  return p;
}

TEST(ProcedureScore, RelevanceTable) {
  using V = std::vector<std::string>;
  using F = std::optional<std::vector<float>>;
  struct Case {
    const char* name;
    V words;
    F query_vector, stored;
    procedural::ScoreContext ctx;
    std::optional<double> r;  // relevance before weights; none when dropped
  } cases[] = {
      {"person only", {"lunch"}, {}, {}, {std::nullopt, "p1"}, 0.6},
      {"app only, any case", {"lunch"}, {}, {}, {"SLACK", "p2"}, 0.35},
      {"neither", {"lunch"}, {}, {}, {"Mail", std::nullopt}, std::nullopt},
      {"half the words, as substrings", {"report", "lunch"}, {}, {}, {}, 0.5},
      {"a step word", {"totals"}, {}, {}, {}, 1.0},
      {"no words", {}, {}, {}, {}, std::nullopt},
      {"close vectors", {}, F{{1, 0}}, F{{1, 0}}, {}, 1.0},
      {"very close", {}, F{{1, 0}}, F{{0.8f, 0.6f}}, {}, 1.0},
      {"a fair angle", {}, F{{1, 0}}, F{{0.4f, 0.916515f}}, {}, (0.4 - 0.25) / 0.3},
      {"lengths differ", {}, F{{1, 0}}, F{{1, 0, 0}}, {}, std::nullopt},
      {"zero vector", {}, F{{0, 0}}, F{{1, 0}}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = base();
    p.embedding = c.stored;
    auto got = procedural::relevance_score(p, c.words, c.query_vector, c.ctx, kNow);
    ASSERT_EQ(got.has_value(), c.r.has_value()) << c.name;
    // A fresh learned procedure with no evidence: 0.55 x 1/2 x 1.
    if (got) {
      EXPECT_NEAR(*got, *c.r * 0.55 * 0.5, 1e-5) << c.name;
    }
  }
}

TEST(ProcedureScore, TrustAndAge) {
  const procedural::ScoreContext ctx{std::nullopt, "p1"};
  auto taught = base();
  taught.origin = "user";
  taught.against = 5;
  EXPECT_NEAR(*procedural::relevance_score(taught, {}, {}, ctx, kNow), 0.6, 1e-9);

  auto learned = base();
  learned.support = 3;
  learned.against = 1;
  EXPECT_NEAR(*procedural::relevance_score(learned, {}, {}, ctx, kNow), 0.6 * 0.55 * 4 / 6, 1e-9);
  learned.confidence = "confirmed";
  EXPECT_NEAR(*procedural::relevance_score(learned, {}, {}, ctx, kNow), 0.6 * 0.85 * 4 / 6, 1e-9);

  auto old = base();
  old.confidence = "user_confirmed";
  old.last_seen_at = kNow - 45 * kDay;
  old.updated_at = kNow - 90 * kDay;
  EXPECT_NEAR(*procedural::relevance_score(old, {}, {}, ctx, kNow), 0.6 * (0.5 + 0.5 * std::exp(-1.0)), 1e-9);
  // A time after now counts as seen now.
  old.updated_at = kNow + kDay;
  EXPECT_NEAR(*procedural::relevance_score(old, {}, {}, ctx, kNow), 0.6, 1e-9);
}

}  // namespace
