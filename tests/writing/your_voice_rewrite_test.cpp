// Ranking takes by how much they sound like the user, and rewriting a
// message in their manner through the model, against a real store and a
// loopback model server.
#include <gtest/gtest.h>

#include <regex>

#include "core/log.h"
#include "voice_use_fixture.h"
#include "writing/your_voice.h"
#include "writing/your_voice_score.h"

namespace {

using voice_use_test::kTheirMessages;

const std::string kLinked =
    "Dear team, please review the plan at https://example.com/Plan before 5pm today. Kind regards. (@Ana will join.)";
const std::string kMessage =
    "Hello! I would be delighted to confirm that we will meet at 5pm, as previously discussed with the team.";

class VoiceRewrite : public voice_use_test::VoiceUse {
 protected:
  void SetUp() override {
    VoiceUse::SetUp();
    sent("Slack", "Ana", kTheirMessages);
  }
  const your_voice::WritingContext ana = your_voice::WritingContext::make("Slack", "Ana");
};

TEST_F(VoiceRewrite, AsksOnceWithTheStyleBlockAndKeepsTheBestTake) {
  answer(R"({"verbatim": false, "takes": ["  ok see you at 5pm  ", "Confirmed, 5pm it is, as discussed."]})");
  vlog::Capture log;
  const auto got = your_voice::rewrite(s, ana, "tell ana 5pm works", kMessage);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(purpose(0), "voice_rewrite");
  EXPECT_TRUE(system_text(0).starts_with("You rewrite a message (a chat or an email) that Nimbo"));
  EXPECT_TRUE(system_text(0).ends_with(
      "three different takes of the same message.\n\nNever write an em dash or an en dash in anything you produce: use "
      "a comma, a colon or a full stop instead. Words you copy from the text as a quote keep their exact characters."));
  const std::string user = user_text(0);
  EXPECT_TRUE(user.starts_with("WHAT THEY ASKED FOR:\ntell ana 5pm works\n\nTHE MESSAGE NIMBO WROTE:\n" + kMessage +
                               "\n\nHOW THEY WRITE."))
      << user;
  EXPECT_NE(user.find("\nNEVER WRITE THESE, they do not talk like this: \""), std::string::npos) << user;
  EXPECT_TRUE(user.ends_with("\n\n" + your_voice::style_block(s, ana)));

  // The trimmed take in their manner wins over the message as written.
  EXPECT_EQ(got.text, "ok see you at 5pm");
  ASSERT_TRUE(got.before && got.after);
  EXPECT_GT(*got.after, *got.before);
  EXPECT_TRUE(std::regex_search(
      log.text(), std::regex(fmt::format(R"(\[voice\] \d+ ms, Slack on 8 of their messages: sounds like them {}% -> {}%)",
                                         *got.before, *got.after))))
      << log.text();
}

// What the model answers and what comes back: the message unchanged unless
// a take keeps every number, link and mention and sounds more like them.
TEST_F(VoiceRewrite, TakesThatLoseOrAnswersThatFailLeaveTheMessage) {
  struct Case {
    const char* name;
    std::string message;
    std::string reply;  // empty: the request fails
    std::string want;   // the text returned
    const char* log;    // a line the run must log
  };
  const std::string perfect = "ok see you at 5pm then";
  const Case cases[] = {
      {"the time written apart", kMessage, R"({"takes": ["ok see you at 5 pm then"]})", kMessage, "sounds like them"},
      {"the time kept", kMessage, R"({"takes": ["ok see you at 5 pm", "ok see you at 5pm then"]})", perfect, ""},
      {"link and mention kept in another case", kLinked,
       R"({"takes": ["ok see https://example.com/plan before 5pm, @ana will join"]})",
       "ok see https://example.com/plan before 5pm, @ana will join", ""},
      {"a mention dropped", kLinked, R"({"takes": ["ok see https://example.com/plan before 5pm"]})", kLinked, ""},
      {"a link changed", kLinked, R"({"takes": ["ok see https://example.org/plan before 5pm, @ana will join"]})",
       kLinked, ""},
      {"only the first four takes count", kMessage,
       R"({"takes": ["5 pm a", "5 pm b", "", 7, "5 pm c", "5 pm d", "ok see you at 5pm then"]})", kMessage, ""},
      {"dictated", kMessage, R"({"verbatim": true, "takes": []})", kMessage, "[voice] dictated, typed as said"},
      {"verbatim not a boolean", kMessage, R"({"verbatim": "true", "takes": ["ok see you at 5pm then"]})", perfect,
       ""},
      {"takes not a list", kMessage, R"({"takes": "ok see you at 5pm then"})", kMessage, ""},
      {"no JSON", kMessage, "sure, here you go", kMessage, ""},
      {"the request fails", kMessage, "", kMessage, "[voice] rewrite failed: "},
  };
  for (const auto& c : cases) {
    if (c.reply.empty()) fail_next();
    else answer(c.reply);
    vlog::Capture log;
    const auto got = your_voice::rewrite(s, ana, "asked", c.message);
    EXPECT_EQ(got.text, c.want) << c.name;
    if (got.text == c.message) { EXPECT_EQ(got.after, got.before) << c.name; }
    EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << ": " << log.text();
  }
}

// No request at all when the voice is off or knows too little.
TEST_F(VoiceRewrite, NoRequestWhenOffOrTooFewSamples) {
  const auto few = your_voice::WritingContext::make("Signal", "Bo", true);
  sent("Signal", "Bo", {"first one here", "second one here", "third one here", "fourth one here"});
  const auto got = your_voice::rewrite(s, few, "asked", kMessage);
  EXPECT_EQ(got, (your_voice::Rewritten{kMessage, std::nullopt, std::nullopt}));

  voice_off();
  EXPECT_EQ(your_voice::rewrite(s, ana, "asked", kMessage),
            (your_voice::Rewritten{kMessage, std::nullopt, std::nullopt}));
  EXPECT_EQ(server.request_count(), 0u);
}

// A blank message has no percent, so any take with one wins.
TEST_F(VoiceRewrite, ABlankMessageLosesToAnyScoredTake) {
  answer(R"({"takes": ["ok see you at 5pm then"]})");
  const auto got = your_voice::rewrite(s, ana, "asked", "   ");
  EXPECT_EQ(got.text, "ok see you at 5pm then");
  EXPECT_FALSE(got.before);
  EXPECT_TRUE(got.after);
}

TEST_F(VoiceRewrite, RankSortsStablyByPercentAndLogsThem) {
  // The two spellings differ only in spacing, so they score alike and keep
  // their order; the blank take has no percent and goes last.
  const std::vector<std::string> takes = {"   ", "Dear Ana, I am writing to confirm our meeting at 5pm today.",
                                          "ok  see you at 5pm then", "ok see you at 5pm then"};
  vlog::Capture log;
  const auto ranked = your_voice::rank(s, ana, takes);
  ASSERT_EQ(ranked.size(), 4u);
  EXPECT_EQ(ranked[0].text, takes[2]);
  EXPECT_EQ(ranked[1].text, takes[3]);
  EXPECT_EQ(ranked[0].voice, ranked[1].voice);
  EXPECT_EQ(ranked[2].text, takes[1]);
  EXPECT_EQ(ranked[3].text, "   ");
  EXPECT_FALSE(ranked[3].voice);
  ASSERT_TRUE(ranked[0].voice && ranked[2].voice);
  EXPECT_GT(*ranked[0].voice, *ranked[2].voice);
  EXPECT_NE(log.text().find(fmt::format("[voice] 4 take(s) for Slack, measured on 8 of their messages: {}%, {}%, {}%, ?",
                                        *ranked[0].voice, *ranked[1].voice, *ranked[2].voice)),
            std::string::npos)
      << log.text();
}

TEST_F(VoiceRewrite, RankKeepsTheGivenOrderWhenItCannotJudge) {
  const std::vector<std::string> takes = {"b take", "a take", "c take"};
  // Four samples: no percents, the given order, a question mark each.
  sent("Signal", "Bo", {"first one here", "second one here", "third one here", "fourth one here"});
  vlog::Capture log;
  const auto few = your_voice::rank(s, your_voice::WritingContext::make("Signal", "Bo", true), takes);
  EXPECT_EQ(few, (std::vector<your_voice::Ranked>{{"b take", {}}, {"a take", {}}, {"c take", {}}}));
  EXPECT_NE(log.text().find("[voice] 3 take(s) for Signal, measured on 4 of their messages: ?, ?, ?"),
            std::string::npos)
      << log.text();

  // Off: the same, and nothing logged.
  voice_off();
  vlog::Capture quiet;
  EXPECT_EQ(your_voice::rank(s, ana, takes), few);
  EXPECT_EQ(quiet.text(), "");
}

// A piece rewritten in the user's voice is recorded with what it came
// from; an unchanged text, an unnamed app or the voice switched off
// records nothing.
TEST_F(VoiceRewrite, OnlyARewrittenPieceIsRecordedAsAVoiceDraft) {
  const auto gmail = your_voice::WritingContext::make("Gmail", "ann@x.com");
  EXPECT_FALSE(your_voice::is_on(s, "email", gmail, " Same text ", 70, 1, "Same text", 40));
  EXPECT_FALSE(your_voice::is_on(s, "email", your_voice::WritingContext::make("", "t"), "new", 70, 1, "old", 40));
  auto id = your_voice::is_on(s, "email", gmail, "see you at noon", 70, 1, "I will see you at noon.", 40);
  ASSERT_TRUE(id);
  EXPECT_EQ(rows("SELECT purpose, app, thread, text, score, first_try, first_score FROM voice_drafts"),
            std::vector<std::string>{"email|Gmail|ann@x.com|see you at noon|70|I will see you at noon.|40"});
  voice_off();
  EXPECT_FALSE(your_voice::is_on(s, "email", gmail, "again new", 70, 1, "again old", 40));
}

}  // namespace
