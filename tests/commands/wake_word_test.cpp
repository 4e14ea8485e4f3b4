// The wake-word switch: what the page reads and writes.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/voice.h"
#include "meetings/voice_listener.h"

namespace {

class WakeWord : public command_test::CommandFixture {
 protected:
  WakeWord() {
    app.registry().manage(std::make_shared<speech::VoiceListener>());
    commands::register_voice(reg);
  }
};

TEST_F(WakeWord, OnlyABooleanSwitchesIt) {
  EXPECT_EQ(ok("get_wake_word_enabled"), false);
  ok("set_wake_word_enabled", R"({"enabled":true})");
  EXPECT_EQ(db->get_string_setting("wake_word_enabled"), "true");
  EXPECT_EQ(ok("get_wake_word_enabled"), true);
  for (const char* bad : {R"({"enabled":"false"})", R"({"enabled":0})", "{}"}) {
    EXPECT_FALSE(rejected("set_wake_word_enabled", bad).empty()) << bad;
    EXPECT_EQ(db->get_string_setting("wake_word_enabled"), "true") << bad;
  }
  ok("set_wake_word_enabled", R"({"enabled":false})");
  EXPECT_EQ(db->get_string_setting("wake_word_enabled"), "false");
  // Any text but "true" is off.
  db->set_string_setting("wake_word_enabled", "True");
  EXPECT_EQ(ok("get_wake_word_enabled"), false);
}

}  // namespace
