// The fused search's answers on a fixed corpus of 10,000 events, compared
// hit by hit with the ones recorded in same_results_golden.txt: making the
// search faster must not change what it finds or in what order. The corpus
// has rare and common words, a word in every event, misspellings, joined
// words, periods and questions that find nothing.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/log.h"
#include "memory_fixture.h"
#include "storage/maintenance.h"
#include "support/word_corpus.h"

namespace {

namespace fs = std::filesystem;
using memory_test::kDay;
using memory_test::kNow;
using memory_test::vectors_reply;
using testsupport::Reply;
using testsupport::Rng;
using testsupport::syllable_word;

constexpr size_t kEvents = 10'000;
constexpr size_t kWords = 1'500;
constexpr size_t kBatch = 1'000;

// A unit vector of the index's width with a few components set from seed.
std::vector<float> vector_for(uint64_t seed) {
  Rng rng{seed * 2654435761u + 17};
  std::vector<float> v(vector_store::kWidth, 0.0f);
  double norm = 0;
  for (int i = 0; i < 6; ++i) {
    const size_t at = rng.next() % 24;
    const float x = static_cast<float>(static_cast<int64_t>(rng.next() % 2001) - 1000) / 1000.0f;
    v[at] += x;
  }
  for (float x : v) norm += static_cast<double>(x) * x;
  if (norm == 0) v[0] = 1;
  else
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

fs::path golden_path() { return fs::path(QUILLET_TESTS_DIR) / "memory" / "same_results_golden.txt"; }

class SameResults : public memory_test::MemoryTest {
 protected:
  void fill() {
    Rng rng{20250303};
    const testsupport::Zipf zipf(kWords, 1.0);
    std::vector<vector_store::EventRow> rows;
    std::vector<int64_t> ids;
    for (size_t i = 0; i < kEvents; ++i) {
      std::string text;
      const size_t n = 8 + rng.next() % 16;
      for (size_t k = 0; k < n; ++k) text += syllable_word(zipf.draw(rng)) + " ";
      text += "status";  // a word in every event
      if (i % 25 == 0) text += " quarterly";  // a word in 4 % of them
      if (i % 997 == 0) text += " roadmap";
      if (i % 1009 == 0) text += " rainforest";
      // Most are old; some fall in the last day and the last week.
      const int64_t at = i % 50 == 0   ? kNow - kDay + static_cast<int64_t>(rng.next() % kDay)
                         : i % 20 == 0 ? kNow - 7 * kDay + static_cast<int64_t>(rng.next() % (6 * kDay))
                                       : kNow - 8 * kDay - static_cast<int64_t>(rng.next() % (300 * kDay));
      const std::string title = i % 7 == 0 ? "Planning" : i % 3 == 0 ? "Inbox" : "Design";
      int64_t id = event(text, at, i % 2 ? "Slack" : "Mail", title);
      // Every fifth event is not embedded yet.
      if (i % 5 == 4) continue;
      rows.push_back({id, vector_for(i)});
      ids.push_back(id);
      if (rows.size() == kBatch) flush(rows, ids);
    }
    flush(rows, ids);
    store.checkpoint();
    ASSERT_TRUE(storage::optimize_fts_for(store, storage::kMergeWholeIndexMs));
  }
  void flush(std::vector<vector_store::EventRow>& rows, std::vector<int64_t>& ids) {
    if (rows.empty()) return;
    ASSERT_TRUE(vectors.upsert_many(rows));
    storage::mark_embedded(store, ids, kNow);
    rows.clear();
    ids.clear();
  }
  // The hits of each question, one line each.
  std::string answers(const std::vector<std::string>& questions) {
    std::string out;
    vlog::Capture quiet;
    for (size_t i = 0; i < questions.size(); ++i) {
      server.enqueue(Reply::json(200, vectors_reply({vector_for(900'000 + i)})));
      const auto found = memory_search::search(store, vectors, questions[i], kNow);
      out += questions[i] + " =>";
      for (const auto& h : found.hits) out += " " + h.key();
      out += "\n";
    }
    return out;
  }
};

TEST_F(SameResults, TheFusedSearchFindsWhatItFoundBefore) {
  fill();
  const std::vector<std::string> questions = {
      // Words of every frequency, alone and together.
      syllable_word(0) + " " + syllable_word(1),
      "what is the " + syllable_word(3) + " " + syllable_word(40),
      "tell me about " + syllable_word(200) + " and " + syllable_word(900),
      syllable_word(1400),
      syllable_word(12) + " " + syllable_word(13) + " " + syllable_word(14),
      // A word in every event, in 4 % of them, in a few.
      "status",
      "status quarterly",
      "quarterly roadmap",
      "roadmap rainforest status",
      // A prefix of many words; a misspelling; a joined pair; nothing.
      syllable_word(5).substr(0, 3),
      "quartrely",
      "roadmp",
      syllable_word(60) + syllable_word(70),
      "zzqx wvvb",
      // Periods, with and without hits inside them.
      "what happened with " + syllable_word(2) + " yesterday",
      "quarterly last week",
      "roadmap yesterday",
      "status last month",
      "when did I send the " + syllable_word(7) + " " + syllable_word(8),
      // A capitalised word (no such person), and a question word only.
      "Kalo " + syllable_word(30),
      "what",
  };
  const std::string actual = answers(questions);
  // QUILLET_UPDATE_GOLDEN=1 rewrites the file; only ever from a search
  // whose results are known to be right.
  if (const char* u = std::getenv("QUILLET_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(golden_path(), std::ios::binary) << actual;
  }
  std::ifstream in(golden_path(), std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  ASSERT_FALSE(golden.str().empty()) << "missing " << golden_path();
  std::istringstream a(actual), g(golden.str());
  for (std::string la, lg; std::getline(g, lg);) {
    ASSERT_TRUE(std::getline(a, la)) << "no answer for: " << lg;
    EXPECT_EQ(la, lg);
  }
  EXPECT_EQ(actual, golden.str());
}

}  // namespace
