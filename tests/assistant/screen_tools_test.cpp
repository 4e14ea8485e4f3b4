// What the typing tools read from a call before anything reaches the
// screen: the box choice, whether a text is offered to the rewrite in the
// user's voice, the writing target against a real conversation store, and
// the request line the model checks read.
#include <gtest/gtest.h>

#include <string>

#include "assistant/screen_tools.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "tests/assistant/tools_fixture.h"
#include "writing/voice_channel.h"

namespace {

using json = nlohmann::json;
using memory_tools::box_choice;
using memory_tools::offered_to_rewrite;

std::string times(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(BoxChoice, ReadsTheFieldTrimmedAndTheFlagOnlyAsTrue) {
  struct Case {
    json args;
    std::optional<std::string> box;
    bool add_after;
  };
  const Case cases[] = {
      {json::object(), std::nullopt, false},
      {{{"field", " Subject "}, {"add_after", true}}, "Subject", true},
      {{{"field", "   "}}, std::nullopt, false},
      {{{"field", 3}, {"add_after", "true"}}, std::nullopt, false},
      {{{"add_after", 1}}, std::nullopt, false},
      {json::array(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto choice = box_choice(c.args);
    EXPECT_EQ(choice.box, c.box);
    EXPECT_EQ(choice.allow_filled, c.add_after);
  }
}

TEST(OfferedToRewrite, OnlyShortSingleParagraphTextsIntoTheBoxWithTheCursor) {
  const screen_look::TypingTarget cursor{}, titled{std::string("title"), false};
  struct Case {
    std::string what, text;
    bool as_is;
    screen_look::TypingTarget choice;
    bool offered;
  };
  const Case cases[] = {
      {"600 characters", times("a", 600), false, cursor, true},
      {"601 characters", times("a", 601), false, cursor, false},
      // Characters, not bytes: 600 emoji are 2,400 bytes.
      {"600 emoji", times("\U0001F600", 600), false, cursor, true},
      {"601 emoji", times("\U0001F600", 601), false, cursor, false},
      {"a line break", "See you then\nBring the deck", false, cursor, true},
      {"a blank line", "See you then\n\nBring the deck", false, cursor, false},
      {"as is", "See you then", true, cursor, false},
      {"a named field", "See you then", false, titled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(offered_to_rewrite(c.text, c.as_is, c.choice), c.offered);
  }
}

TEST(ChannelFor, TrimsBothNamesAndStartsWithTheFlagsOff) {
  const auto channel = agent::channel_for("  Notepad ", "\tLaunch plan \n");
  EXPECT_EQ(channel, (your_voice::WritingContext{"Notepad", "Launch plan", false, false}));
}

class ScreenToolsStore : public tools_test::ToolsTest {};

TEST_F(ScreenToolsStore, TheWritingTargetIsAThreadOnlyWhenTheStoreKnowsIt) {
  ASSERT_TRUE(storage::upsert_conversation(store, "Slack", "slack:design", "Design", std::nullopt, memory_test::kNow));
  struct Case {
    std::string app, thread;
    your_voice::WritingContext target;
  };
  const Case cases[] = {
      {"Slack", " Design ", {"Slack", "Design", false, false}},
      {" Slack ", "Design", {"Slack", "Design", false, false}},
      // Not known in that app, or not known at all: no thread.
      {"WhatsApp", "Design", {"WhatsApp", "", false, false}},
      {"Slack", "Budget", {"Slack", "", false, false}},
      {"Slack", "", {"Slack", "", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app + "|" + c.thread);
    EXPECT_EQ(memory_tools::writing_target(store, c.app, c.thread), c.target);
  }
}

TEST_F(ScreenToolsStore, TheRequestLineIsTheChatsLatestRequest) {
  EXPECT_EQ(memory_tools::request_line(), "User: ");
  said("draft a reply to Priya");
  said("type: see you at 3");
  EXPECT_EQ(memory_tools::request_line(), "User: type: see you at 3");
  // Another chat's request is not this one's.
  auto other = openai::replace_current_chat("chat-2");
  EXPECT_EQ(memory_tools::request_line(), "User: ");
  openai::restore_current_chat(other);
}

TEST_F(ScreenToolsStore, TypingASavedNoteAnswersWithTheReadersSentence) {
  said("type my launch note into the box");
  const std::string answer = run("type_saved_note", {{"note", "launch"}});
  EXPECT_TRUE(answer.starts_with("There is no saved piece in the Notepad to type. Nothing was typed.")) << answer;
  // Typing into another app is for the user's own request only.
  EXPECT_EQ(run("type_into_app", {{"text", "hi"}}, memory_tools::Caller::Relay),
            "type_into_app is not available here: only the user's own request may change things.");
}

}  // namespace
