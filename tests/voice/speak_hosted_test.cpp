// Which texts the hosted voice takes, with which voice, and who speaks them.
#include "voice/speak_hosted.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "meetings/voice_out.h"
#include "memory/persona.h"
#include "models/backend.h"
#include "voice/conversation_slot.h"

namespace {

struct Played {
  uint64_t generation;
  std::string text, voice;
};

struct HostedBench : ::testing::Test {
  std::mutex mutex;
  std::vector<Played> played;
  void SetUp() override {
    voice_out::set_hosted_player([this](uint64_t g, std::string t, std::string v) {
      std::lock_guard lock(mutex);
      played.push_back({g, std::move(t), std::move(v)});
    });
    persona::set_voice("aura-2-luna-en");
  }
  void TearDown() override {
    voice_out::set_hosted_player({});
    backend::set_session_token(std::nullopt);
    persona::set_voice(std::nullopt);
  }
};

TEST_F(HostedBench, SignedOutNothingIsTaken) {
  backend::set_session_token(std::nullopt);
  EXPECT_FALSE(voice_out::speak_hosted("Hello", std::nullopt));
  EXPECT_FALSE(voice_out::speak_hosted("Hello", "aura-2-zeus-en"));
  EXPECT_TRUE(played.empty());
}

TEST_F(HostedBench, OnlyExactVoiceNamesAreKept) {
  backend::set_session_token("tok");
  struct Case {
    std::optional<std::string> asked;
    const char* used;
  } cases[] = {
      {"aura-2-zeus-en", "aura-2-zeus-en"},
      {"Aura-2-zeus-en", "aura-2-luna-en"},
      {"nova", "aura-2-luna-en"},
      {std::nullopt, "aura-2-luna-en"},
  };
  for (const auto& c : cases) {
    played.clear();
    voice_out::SPEECH_UNTIL_MS = 99;
    ASSERT_TRUE(voice_out::speak_hosted("Hello there", c.asked));
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].voice, c.used) << c.asked.value_or("(none)");
    EXPECT_EQ(played[0].text, "Hello there");
    EXPECT_EQ(voice_out::SPEECH_UNTIL_MS.load(), 0u);
    EXPECT_TRUE(voice_out::SPEECH_PENDING.load());
  }
}

TEST_F(HostedBench, ALaterCallCutsOffTheEarlierOne) {
  backend::set_session_token("tok");
  ASSERT_TRUE(voice_out::speak_hosted("first", "aura-2-zeus-en"));
  ASSERT_TRUE(voice_out::speak_hosted("second", "aura-2-zeus-en"));
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].generation, played[0].generation + 1);
  // The first player sees the generation move on and stops.
  EXPECT_NE(voice_out::SPEECH_GENERATION.load(), played[0].generation);
  EXPECT_EQ(voice_out::SPEECH_GENERATION.load(), played[1].generation);
}

TEST_F(HostedBench, ALiveConversationSaysTheTextItself) {
  backend::set_session_token("tok");
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto queue = std::make_shared<agent::TextQueue>();
  agent::register_conversation({running, queue});
  EXPECT_TRUE(voice_out::speak_hosted("Your meeting starts soon", std::nullopt));
  agent::unregister_conversation(queue);
  EXPECT_TRUE(played.empty()) << "no player starts while the conversation speaks";
  auto sent = queue->try_receive();
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("InjectAgentMessage"), std::string::npos) << *sent;
  EXPECT_NE(sent->find("Your meeting starts soon"), std::string::npos) << *sent;
}

}  // namespace
