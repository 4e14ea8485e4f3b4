// The text features, the voice model and its percent, the message-size
// test and the reader of a model reply's JSON object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "writing/your_voice_score.h"

namespace {

using your_voice::VoiceModel;

std::vector<std::string> numbered(size_t n) {
  const char* forms[] = {"ok see you at 5, bring the charger", "Sure! I'll call you after lunch",
                         "can we move it to thursday?", "Thanks, sent the deck just now.",
                         "running 10 min late sorry"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(fmt::format("{} #{}", forms[i % 5], i));
  return out;
}

// The mean score of some samples against a model whose centroid comes from
// the others and whose style is the full model's.
double held_out_mean(const std::vector<std::string>& samples, const std::vector<size_t>& held) {
  const VoiceModel full = VoiceModel::build(samples);
  std::vector<std::string> rest;
  std::vector<std::string> out;
  for (size_t i = 0; i < samples.size(); ++i)
    (std::find(held.begin(), held.end(), i) == held.end() ? rest : out).push_back(samples[i]);
  VoiceModel second = VoiceModel::build(rest);
  second.means = full.means;
  second.spreads = full.spreads;
  double sum = 0;
  for (const auto& t : out) sum += second.score(t);
  return std::max(sum / static_cast<double>(out.size()), 0.05);
}

TEST(VoiceModel, SampleCountsDecideWhatIsMeasured) {
  const VoiceModel none = VoiceModel::build({});
  EXPECT_TRUE(none.means.empty() && none.spreads.empty() && none.centroid.empty());
  EXPECT_EQ(none.measured_on, 0u);
  EXPECT_EQ(none.typical_score, 0.0f);
  EXPECT_EQ(none.score("ok see you at 5"), 0.0f);
  EXPECT_EQ(your_voice::match_percent(none, "ok see you at 5", {}), std::nullopt);

  struct Case {
    size_t samples;
    bool percent;
    std::vector<size_t> held;  // empty: the mean of the self-scores
  };
  std::vector<size_t> every_tenth;
  for (size_t i = 0; i < 300; i += 10) every_tenth.push_back(i);
  const Case cases[] = {{4, false, {}}, {5, true, {}}, {9, true, {}}, {10, true, {0}}, {400, true, every_tenth}};
  for (const auto& c : cases) {
    const auto samples = numbered(c.samples);
    const VoiceModel m = VoiceModel::build(samples);
    EXPECT_EQ(m.measured_on, c.samples);
    ASSERT_EQ(m.means.size(), 11u);
    ASSERT_EQ(m.spreads.size(), 11u);
    EXPECT_GT(m.score("see you at 5"), 0.0f);
    EXPECT_EQ(your_voice::match_percent(m, "see you at 5", {}).has_value(), c.percent) << c.samples;
    double want;
    if (c.held.empty()) {
      double sum = 0;
      for (const auto& t : samples) sum += m.score(t);
      want = std::max(sum / static_cast<double>(samples.size()), 0.05);
    } else {
      want = held_out_mean(samples, c.held);
    }
    EXPECT_NEAR(m.typical_score, want, 1e-5) << c.samples;
  }
}

TEST(VoiceModel, IdenticalSamplesScoreOneAndStockPhrasesCostAFifthEach) {
  const std::string text = "ok let us circle back and touch base tomorrow";
  const VoiceModel m = VoiceModel::build(std::vector<std::string>(12, text));
  const float floors[] = {0.35f, 0.25f, 0.25f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.5f, 0.6f};
  for (size_t k = 0; k < 11; ++k) EXPECT_FLOAT_EQ(m.spreads[k], floors[k]) << k;
  EXPECT_NEAR(m.score(text), 1.0, 1e-6);
  EXPECT_EQ(your_voice::match_percent(m, text, {}), 100);
  EXPECT_EQ(your_voice::match_percent(m, text, {"circle back", "touch base", "delve"}), 60);
  EXPECT_EQ(your_voice::match_percent(m, "  \n\t", {}), std::nullopt);
  // White space alone has no trigrams: its score is the style part only.
  EXPECT_GT(m.score("   "), 0.0f);
  EXPECT_LT(m.score("   "), 0.5f);
  // Five stock phrases leave nothing.
  const std::vector<std::string> five = {"ok", "let", "us", "circle", "back"};
  EXPECT_EQ(your_voice::match_percent(m, text, five), 0);
}

TEST(VoiceModel, OneWildHabitCostsAtMostFourSpreads) {
  // A model with no centroid scores the style part alone.
  VoiceModel m;
  const std::string text = "fine by me, see you there";
  const auto x = your_voice::style_measures(text);
  m.means.assign(x.begin(), x.end());
  m.spreads.assign(11, 0.05f);
  m.measured_on = 6;
  m.typical_score = 0.5f;
  EXPECT_FLOAT_EQ(m.score(text), 0.5f);
  m.means[3] += 100;  // two thousand spreads away
  EXPECT_FLOAT_EQ(m.score(text), static_cast<float>(0.5 * std::exp(-4.0 / 11 / 1.5)));
}

TEST(TextFeatures, TrigramWindows) {
  const auto hi = your_voice::char_trigrams("Hi you");
  const your_voice::Trigrams want = {{" Hi", 1}, {"Hi ", 1}, {"i y", 1}, {" yo", 1}, {"you", 1}, {"ou ", 1}};
  EXPECT_EQ(hi, want);
  EXPECT_EQ(your_voice::char_trigrams("  Hi\n\t you \r\n"), want);
  EXPECT_TRUE(your_voice::char_trigrams("").empty());
  EXPECT_TRUE(your_voice::char_trigrams(" \n ").empty());
  EXPECT_EQ(your_voice::char_trigrams("\u00e9"), (your_voice::Trigrams{{" \u00e9 ", 1}}));
  EXPECT_EQ(your_voice::char_trigrams("aaaa"), (your_voice::Trigrams{{" aa", 1}, {"aaa", 2}, {"aa ", 1}}));
  EXPECT_NE(your_voice::char_trigrams("hi you"), want);  // case is kept
}

TEST(TextFeatures, StyleMeasures) {
  struct Case {
    const char* text;
    std::array<float, 11> want;
  };
  const float l2 = std::log(2.0f), l3 = std::log(3.0f), l4 = std::log(4.0f), l5 = std::log(5.0f);
  const Case cases[] = {
      {"", {l2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Wow!!", {l2, 0, 1, 2, 0, 0, 0, 1.0f / 3, 0, 1, 5}},
      {"see you \U0001F642", {l4, 1, 0, 0, 0, 0, 1.0f / 3, 0, 0, 1, 7.0f / 3}},
      {"see you. \U0001F642", {l4, 1, 1, 0, 0, 0, 1.0f / 3, 0, 0, 1, 8.0f / 3}},
      {"iPhone rocks", {l3, 1, 0, 0, 0, 0, 0, 1.0f / 11, 0, 1, 5.5f}},
      {"It\u2019s Sam's", {l3, 0, 0, 0, 0, 0, 0, 2.0f / 7, 1, 1, 4.5f}},
      {"Hello, World?\n\n  second line \r\n", {l5, 0, 0, 0, 0.25f, 0.25f, 0, 0.1f, 0, 2, 5.5f}},
      {"\u00c9COLE \u00e9t\u00e9 \u2600", {l4, 0, 0, 0, 0, 0, 1.0f / 3, 5.0f / 8, 0, 1, 3}},
      {"\u05e9\u05dc\u05d5\u05dd 42.", {l3, 0, 1, 0, 0, 0, 0, 0, 0, 1, 3.5f}},
  };
  for (const auto& c : cases) {
    const auto got = your_voice::style_measures(c.text);
    for (size_t k = 0; k < 11; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5) << c.text << " measure " << k;
  }
}

TEST(TextFeatures, MessageSizedAndSubstantialLines) {
  auto words = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? " word" : "word";
    return out;
  };
  const std::string w149 = words(149), w150 = words(150), w50 = words(50);
  struct Case {
    std::string text;
    bool sized;
  };
  const Case cases[] = {
      {w149, true},
      {w150, true},                                       // one substantial line
      {w50 + "\n" + words(100), true},                    // two lines
      {w50 + "\n" + w50 + "\n" + w50, false},             // three lines
      {w149 + "\n" + w50 + "\n" + w50, false},
      {w50 + "\n" + words(100) + "\n- short one", true},  // too short once its mark is gone
      {w50 + "\n" + w50 + "\n[" + w50 + "]", true},        // a bracketed label
      {"# " + w50 + "\n> " + w50 + "\n\u2022 " + w50, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(your_voice::is_message_sized(cases[i].text), cases[i].sized) << i;

  EXPECT_EQ(your_voice::sample_lines("  - * first line here ok\r\n[a bracketed label]\nshort\n\u2022 > last line is fine"),
            (std::vector<std::string>{"* first line here ok", "> last line is fine"}));
}

TEST(ModelReply, JsonBetweenTheFirstAndLastBrace) {
  std::string deep;
  for (int i = 0; i < 130; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 130; ++i) deep += "}";
  struct Case {
    std::string reply;
    std::optional<nlohmann::json> want;
  };
  const Case cases[] = {
      {"Sure, here it is: {\"draft\": \"d1\", \"rules\": []} hope that helps", nlohmann::json::parse(
                                                                                 R"({"draft":"d1","rules":[]})")},
      {"} nothing here {", std::nullopt},
      {"no braces at all", std::nullopt},
      {"{\"a\": 1} and {\"b\": 2}", std::nullopt},
      {"{\"a\": 1, \"a\": 2}", std::nullopt},
      {deep, std::nullopt},
      {"{\"cut\": [\"}\"]} trailing", nlohmann::json::parse(R"({"cut":["}"]})")},
  };
  for (const auto& c : cases) EXPECT_EQ(your_voice::json_in_reply(c.reply), c.want) << c.reply;
}

}  // namespace
