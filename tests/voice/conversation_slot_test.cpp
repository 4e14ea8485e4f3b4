// Sending into the running conversation and the tests on socket messages.
#include <gtest/gtest.h>

#include "voice/conversation_slot.h"

namespace {

using agent::ServerMessage;

struct Slot {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<agent::TextQueue> out = std::make_shared<agent::TextQueue>();
  Slot() { agent::register_conversation({running, out}); }
  ~Slot() { agent::unregister_conversation(out); }
};

TEST(ConversationSlot, SendsOnlyWhileAConversationRuns) {
  EXPECT_FALSE(agent::conversation_active());
  EXPECT_FALSE(agent::inject_user_message("hello"));
  {
    Slot slot;
    EXPECT_TRUE(agent::conversation_active());
    EXPECT_TRUE(agent::inject_user_message("hello"));
    EXPECT_EQ(slot.out->try_receive(), R"({"content":"hello","type":"InjectUserMessage"})");
    agent::queue_text("raw");
    EXPECT_EQ(slot.out->try_receive(), "raw");

    // A newer conversation takes the slot; the old queue closes.
    Slot newer;
    EXPECT_TRUE(slot.out->closed());
    EXPECT_TRUE(agent::send_to_conversation({{"type", "KeepAlive"}}));
    EXPECT_FALSE(slot.out->try_receive());
    EXPECT_TRUE(newer.out->try_receive());

    newer.running->store(false);
    EXPECT_FALSE(agent::conversation_active());
    EXPECT_FALSE(agent::inject_user_message("late"));
    newer.running->store(true);
    newer.out->close();
    EXPECT_FALSE(agent::inject_user_message("gone"));
  }
  EXPECT_FALSE(agent::conversation_active());
}

TEST(ConversationSlot, ForgetInjectionRemovesOnlyThatTextsInjections) {
  std::deque<std::string> queue{R"({"type":"InjectUserMessage","content":"check mail "})",
                                R"({"type":"InjectAgentMessage","content":"check mail"})",
                                R"({"type":"InjectUserMessage","content":"other"})", "not json",
                                R"({"type":"InjectUserMessage","content":"check mail"})"};
  agent::forget_injection(queue, "check mail");
  EXPECT_EQ(queue, (std::deque<std::string>{R"({"type":"InjectAgentMessage","content":"check mail"})",
                                            R"({"type":"InjectUserMessage","content":"other"})", "not json"}));
}

TEST(ConversationSlot, MessageTests) {
  struct Case {
    ServerMessage m;
    bool user, other, done;
  } cases[] = {
      {{false, R"({"type":"ConversationText","role":"user","content":" hi there "})"}, true, false, false},
      {{false, R"({"type":"ConversationText","role":"user","content":"something else"})"}, true, true, false},
      {{false, R"({"type":"ConversationText","role":"assistant","content":"something else"})"}, false, false, false},
      {{false, R"({"type":"ConversationText","role":"User","content":"x"})"}, false, false, false},
      {{false, R"({"type":"ConversationText","role":"user","content":7})"}, true, false, false},
      {{false, R"({"type":"AgentAudioDone"})"}, false, false, true},
      {{true, R"({"type":"AgentAudioDone"})"}, false, false, false},
      {{false, R"(["AgentAudioDone"])"}, false, false, false},
      {{false, "garbage"}, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::is_user_line(c.m), c.user) << c.m.data;
    EXPECT_EQ(agent::is_other_user_line(c.m, "hi there"), c.other) << c.m.data;
    EXPECT_EQ(agent::is_audio_done(c.m), c.done) << c.m.data;
  }
}

}  // namespace
