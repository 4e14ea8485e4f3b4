// How a text is cut for the hosted voice: short first chunk, sentences
// joined, an over-long sentence cut at word boundaries.
#include <gtest/gtest.h>

#include "voice/speak_chunks.h"

namespace {

TEST(SpeechChunks, SentencesJoinAndLongOnesAreCutAtWords) {
  EXPECT_EQ(agent::speech_chunks("Hi there. How are you? Fine!"),
            (std::vector<std::string>{"Hi there. How are you? Fine!"}));
  EXPECT_EQ(agent::speech_chunks("no sentence mark at all"), (std::vector<std::string>{"no sentence mark at all"}));
  EXPECT_TRUE(agent::speech_chunks("   ").empty());

  std::string words;
  for (int i = 0; i < 50; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i % 10);
  words += ".";  // one 300-byte sentence
  auto chunks = agent::speech_chunks(words);
  ASSERT_GE(chunks.size(), 3u);
  for (const auto& c : chunks) EXPECT_LE(c.size(), 140u) << "the whole first sentence is cut short: " << c;
  std::string joined;
  for (const auto& c : chunks) joined += (joined.empty() ? "" : " ") + c;
  EXPECT_EQ(joined, words);

  // After the first chunk the limit is 1800 bytes.
  std::string long_one(149, 'b');
  auto two = agent::speech_chunks("First one here. " + long_one + ". " + long_one + ".");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "First one here.");
  EXPECT_EQ(two[1], long_one + ". " + long_one + ".");
}

}  // namespace
