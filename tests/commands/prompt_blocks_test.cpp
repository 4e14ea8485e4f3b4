// The exact texts of the prompt blocks about the user (what they said
// about themselves, their standing requests, the conversation so far and
// the voice agent's talk memory), each built from a fresh store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "core/clock.h"
#include "memory/prompt_blocks.h"
#include "storage/instructions/instructions.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

constexpr int64_t kNow = 1'741'000'000'000;  // 3 Mar 2025, 11:06 UTC
constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string kTalkHead =
    "WHAT YOU HAVE BEEN TALKING ABOUT. This is your own memory of talking with them, not something they told you. "
    "Pick the thread back up when they refer to it -- \"what we discussed\", \"carry on\", \"like last time\" -- and "
    "never recite it back at them unprompted.";

struct Bench {
  storage_test::TempDir dir;
  vclock::ManualClock clock{kNow};
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());

  // A session of that kind and title started at `at`, with turns
  // alternating from `first_speaker`.
  std::string session(std::string_view kind, std::string_view title, int64_t at, std::vector<std::string> turns,
                      std::string first_speaker = "user") {
    std::string id = *storage::open_session(db, "Nimbo", kind, at);
    storage::update_session_title(db, id, title);
    std::string speaker = first_speaker;
    for (const auto& t : turns) {
      storage::insert_session_turn(db, id, speaker, t);
      speaker = speaker == "user" ? "nimbo" : "user";
    }
    return id;
  }
};

struct Case {
  const char* name;
  // Fills the store; answers the block.
  std::function<std::string(Bench&)> build;
  std::string expected;
};

class PromptBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    vclock::install(nullptr);
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_tz_;
};

TEST_F(PromptBlocks, ExactTexts) {
  const std::string long_answer = repeat("\u00e9", 301);  // two bytes a character
  const std::string first_words = repeat("x", 1600);
  const std::string wordy = repeat("word ", 50);  // 250 characters
  const Case cases[] = {
      {"about me: none", [](Bench& b) { return profile::about_me_block(b.db); }, ""},
      {"about me: newest first, trimmed, with the day",
       [](Bench& b) {
         storage::add_instruction(b.db, "about_me", " I run the Atlas team ");
         b.clock.advance_ms(2 * kDay);
         storage::add_instruction(b.db, "about_me", "I prefer mornings");
         return profile::about_me_block(b.db);
       },
       "THE USER TOLD NIMBO ABOUT THEMSELVES (their own words, newest first):\n"
       "- (5 Mar) I prefer mornings\n"
       "- (3 Mar) I run the Atlas team\n\n"},
      {"about me: the 20 newest of 21",
       [](Bench& b) {
         for (int i = 1; i <= 21; ++i) {
           storage::add_instruction(b.db, "about_me", fmt::format("note {}", i));
           b.clock.advance_ms(kMinute);
         }
         return profile::about_me_block(b.db);
       },
       [] {
         std::string s = "THE USER TOLD NIMBO ABOUT THEMSELVES (their own words, newest first):\n";
         for (int i = 21; i >= 2; --i) s += fmt::format("- (3 Mar) note {}{}", i, i > 2 ? "\n" : "\n\n");
         return s;
       }()},
      {"standing requests: none", [](Bench& b) { return profile::instructions_block(b.db); }, ""},
      {"standing requests: emphasize before ignore, oldest first in each",
       [](Bench& b) {
         for (auto [kind, text] : {std::pair{"ignore", "newsletters"}, {"emphasize", "the Atlas launch"},
                                   {"ignore", " build bots "}, {"emphasize", "Priya"}, {"about_me", "not here"}}) {
           storage::add_instruction(b.db, kind, text);
           b.clock.advance_ms(kMinute);
         }
         return profile::instructions_block(b.db);
       },
       "THE USER HAS ASKED NIMBO TO:\n- pay attention to: the Atlas launch\n- pay attention to: Priya\n"
       "- ignore: newsletters\n- ignore: build bots\n\n"},
      {"conversation: none", [](Bench& b) { return profile::conversation_so_far(b.db, "nothing", kNow); }, ""},
      {"conversation of a chat: the last four, answers cut by characters",
       [&](Bench& b) {
         std::string id = b.session("chat", "Atlas", kNow, {"q1", "a1", "q2", "a2", "q3", "a3", "q4", "a4", "q5",
                                                            long_answer});
         return profile::conversation_so_far(b.db, id, kNow);
       },
       "CONVERSATION SO FAR (oldest first):\n- You asked: q2\n  Nimbo said: a2\n- You asked: q3\n  Nimbo said: a3\n"
       "- You asked: q4\n  Nimbo said: a4\n- You asked: q5\n  Nimbo said: " +
           repeat("\u00e9", 300) + "\n\n"},
      {"conversation: what Nimbo wrote first keeps 1500 characters",
       [&](Bench& b) {
         std::string id = b.session("chat", "Hello", kNow, {first_words, "thanks", "Any time."}, "nimbo");
         return profile::conversation_so_far(b.db, id, kNow);
       },
       "CONVERSATION SO FAR (oldest first):\n- You asked: (nothing; Nimbo wrote this first, unasked)\n  Nimbo said: " +
           repeat("x", 1500) + "\n- You asked: thanks\n  Nimbo said: Any time.\n\n"},
      {"conversation without a chat: any session of the last half hour",
       [](Bench& b) {
         b.clock.set_now_ms(kNow - 31 * kMinute);
         b.session("voice", "Old", kNow - 31 * kMinute, {"too old", "gone"});
         b.clock.set_now_ms(kNow - 10 * kMinute);
         b.session("voice", "Talk", kNow - 10 * kMinute, {"what's next?", "The review."});
         b.clock.set_now_ms(kNow - 5 * kMinute);
         b.session("chat", "Chat", kNow - 5 * kMinute, {"and after?", "Lunch."});
         return profile::conversation_so_far(b.db, std::nullopt, kNow);
       },
       "CONVERSATION SO FAR (oldest first):\n- You asked: what's next?\n  Nimbo said: The review.\n"
       "- You asked: and after?\n  Nimbo said: Lunch.\n\n"},
      {"talk memory: none", [](Bench& b) { return profile::context_blocks(b.db, kNow); }, ""},
      {"talk memory: one talk, sides shortened, no blank answer",
       [&](Bench& b) {
         b.session("voice", " Atlas ", kNow - 90'000,
                   {"line one\nline two", "  ", repeat("a", 221), "Sure.", wordy, repeat("b", 220)});
         return profile::context_blocks(b.db, kNow);
       },
       kTalkHead + "\n\nLast conversation (just now, \"Atlas\"):\n- They said: line one line two\n- They said: " +
           repeat("a", 220) + "\u2026\n  You said: Sure.\n- They said: " + repeat("word ", 43) + "word\u2026\n  You said: " +
           repeat("b", 220)},
      {"talk memory: older talks listed with their turns, other kinds left out",
       [&](Bench& b) {
         b.session("chat", " Launch plan ", kNow - 25 * 3'600'000LL, {"when?", "May.", "sure?", "Yes."});
         b.session("meeting", "Standup", kNow - 60'000, {"notes", "kept"});
         b.session("voice", "Lunch", kNow - 3 * kDay, {"soup?"});
         b.session("chat", "Atlas", kNow - 2 * kMinute, {"hi", "Hello."});
         return profile::context_blocks(b.db, kNow);
       },
       kTalkHead +
           "\n\nLast conversation (2 minutes ago, \"Atlas\"):\n- They said: hi\n  You said: Hello.\n\nBefore that:\n"
           "- yesterday -- \"Launch plan\" (4 turns)\n- 3 days ago -- \"Lunch\" (1 turns)"},
  };
  // The talk memory's fixed paragraph is 255 characters long.
  ASSERT_EQ(std::count_if(kTalkHead.begin(), kTalkHead.end(), [](unsigned char ch) { return (ch & 0xC0) != 0x80; }),
            255);
  for (const auto& c : cases) {
    Bench b;
    vclock::install(&b.clock);
    EXPECT_EQ(c.build(b), c.expected) << c.name;
    vclock::install(nullptr);
  }
}

}  // namespace
