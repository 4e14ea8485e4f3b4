// The mail noise cache and the shadow classifier on a real store.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "events_fixture.h"
#include "storage/mail/classifier.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"

namespace {

using storage_test::EventStore;

class MailNoise : public EventStore {
 protected:
  static constexpr int64_t kWeek = 604'800'000;
  ~MailNoise() override { storage::set_mail_triage_instructions({}); }

  // A cache row for the sender whose fingerprint differs from the text's in
  // the lowest `bits` bits.
  void store_near(std::string_view sender, std::string_view text, int bits, int64_t seen_at,
                  const std::string& version = storage::mail_prompt_version()) {
    const uint64_t mask = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
    const auto print = static_cast<int64_t>(storage::text_simhash(text) ^ mask);
    exec(fmt::format("INSERT INTO mail_noise_cache (sender, simhash, seen_at, prompt_version) "
                     "VALUES ('{}', {}, {}, '{}')",
                     sender, print, seen_at, version));
  }
};

TEST(MailSimhash, WordsCountButOrderCaseAndPunctuationDoNot) {
  EXPECT_EQ(storage::text_simhash("Hello world"), storage::text_simhash("WORLD, hello!"));
  EXPECT_NE(storage::text_simhash("hello hello world"), storage::text_simhash("hello world"));
  for (const char* empty : {"", "   \n\t", "... !!", "a b c"}) EXPECT_EQ(storage::text_simhash(empty), 0u) << empty;
}

TEST_F(MailNoise, EightDifferingBitsAreNoiseAndNineAreNot) {
  const std::string text = "Your weekly digest: 12 new posts in Design";
  store_near("Digest", text, 8, kT0);
  EXPECT_TRUE(storage::is_known_mail_noise(s, "Digest", text, kT0));
  exec("DELETE FROM mail_noise_cache");
  store_near("Digest", text, 9, kT0);
  EXPECT_FALSE(storage::is_known_mail_noise(s, "Digest", text, kT0));
}

TEST_F(MailNoise, AnEntryCountsForSevenDaysInclusive) {
  const std::string text = "Flash sale ends tonight";
  store_near("Shop", text, 0, kT0);
  EXPECT_TRUE(storage::is_known_mail_noise(s, "Shop", text, kT0 + kWeek));
  EXPECT_FALSE(storage::is_known_mail_noise(s, "Shop", text, kT0 + kWeek + 1));
}

TEST_F(MailNoise, OnlyTheSameSenderUnderTheCurrentInstructionsCounts) {
  const std::string text = "Flash sale ends tonight";
  store_near("Shop", text, 0, kT0, "");  // an older database's entry
  store_near("Shop", text, 1, kT0, "0000000000000000");
  EXPECT_FALSE(storage::is_known_mail_noise(s, "Shop", text, kT0));
  storage::remember_mail_noise(s, "Shop", text, kT0);
  EXPECT_TRUE(storage::is_known_mail_noise(s, "Shop", text, kT0));
  EXPECT_FALSE(storage::is_known_mail_noise(s, "shop", text, kT0));
  // New instructions: every earlier entry stops counting.
  storage::set_mail_triage_instructions([] { return std::string("You are Nimbo, triaging a batch ..."); });
  EXPECT_NE(storage::mail_prompt_version(), "cbf29ce484222325");  // FNV-1a of the empty text
  EXPECT_EQ(storage::mail_prompt_version().size(), 16u);
  EXPECT_FALSE(storage::is_known_mail_noise(s, "Shop", text, kT0));
}

TEST_F(MailNoise, RememberingTheSameMailAgainMovesItsTimeForward) {
  storage::remember_mail_noise(s, "Shop", "Flash sale ends tonight", kT0);
  storage::remember_mail_noise(s, "Shop", "TONIGHT: flash sale ends", kT0 + kDay);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_noise_cache"), 1);
  EXPECT_EQ(count("SELECT seen_at FROM mail_noise_cache"), kT0 + kDay);
  EXPECT_EQ(one("SELECT prompt_version FROM mail_noise_cache"), storage::mail_prompt_version());
}

class MailClassifier : public EventStore {
 protected:
  // A unit vector at `degrees` in the first two of `dim` dimensions.
  static std::vector<float> at_angle(double degrees, size_t dim = 4) {
    std::vector<float> v(dim, 0.0f);
    v[0] = static_cast<float>(std::cos(degrees * M_PI / 180));
    v[1] = static_cast<float>(std::sin(degrees * M_PI / 180));
    return v;
  }
  void record(int n, double degrees, const std::optional<std::string>& label, size_t dim = 4) {
    for (int i = 0; i < n; ++i) storage::record_mail_example(s, at_angle(degrees, dim), label, kT0);
  }
  // The prediction, checked against the uncached reading.
  std::optional<storage::MailPrediction> predict(const std::vector<float>& q) {
    auto cached = storage::predict_mail_label(s, q);
    auto plain = storage::predict_mail_label_uncached_for_tests(s, q);
    EXPECT_EQ(cached.has_value(), plain.has_value());
    if (cached && plain) {
      EXPECT_EQ(cached->label, plain->label);
      EXPECT_EQ(cached->confidence, plain->confidence);
    }
    return cached;
  }
};

TEST_F(MailClassifier, AnExampleIsStoredAsLittleEndianSinglePrecisionNumbers) {
  storage::record_mail_example(s, std::vector<float>{1.0f, -2.0f}, std::string("work"), kT0);
  storage::record_mail_example(s, std::vector<float>{0.0f, 0.0f}, std::nullopt, kT0);
  storage::record_mail_example(s, std::vector<float>{}, std::nullopt, kT0);
  EXPECT_EQ(storage::mail_example_count(s), 1);
  EXPECT_EQ(one("SELECT hex(embedding) || '|' || label FROM mail_classifier_examples"), "0000803F000000C0|work");
  EXPECT_EQ(storage::embedding_from_blob(storage::embedding_blob(std::vector<float>{0.5f, 3.25f})),
            (std::vector<float>{0.5f, 3.25f}));
  EXPECT_FALSE(storage::embedding_from_blob("abcde"));
}

TEST_F(MailClassifier, PredictionsStartAtSixtyExamplesOfTheQuerysDimension) {
  record(59, 0, std::string("work"));
  EXPECT_FALSE(predict(at_angle(0)));
  record(1, 0, std::string("work"), 8);  // 60 rows, but one of another size
  EXPECT_FALSE(predict(at_angle(0)));
  record(1, 0, std::string("work"));
  auto p = predict(at_angle(0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label, "work");
  EXPECT_FLOAT_EQ(p->confidence, 1.0f);
  EXPECT_FALSE(predict({}));
}

TEST_F(MailClassifier, TheSevenNearestVoteByTheirSimilarity) {
  record(56, 170, std::string("work"));  // far away: negative similarity
  record(3, 10, std::string("billing"));
  record(4, 20, std::nullopt);
  auto p = predict(at_angle(0));
  ASSERT_TRUE(p);
  // 4 x cos 20 outweighs 3 x cos 10: the mail would be dropped.
  EXPECT_EQ(p->label, std::nullopt);
  const float w_none = 4 * static_cast<float>(std::cos(20 * M_PI / 180));
  const float w_bill = 3 * static_cast<float>(std::cos(10 * M_PI / 180));
  EXPECT_NEAR(p->confidence, w_none / (w_none + w_bill), 1e-5);

  // Examples written after the first prediction take part in the next.
  record(7, 1, std::string("billing"));
  p = predict(at_angle(0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label, "billing");
}

TEST_F(MailClassifier, NoPredictionWhenTheNearestAllWeighNothing) {
  record(60, 180, std::string("work"));
  EXPECT_FALSE(predict(at_angle(0)));
  // A zero query has similarity 0 with everything.
  EXPECT_FALSE(predict(std::vector<float>(4, 0.0f)));
}

}  // namespace
