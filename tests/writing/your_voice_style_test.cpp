// The style blocks of drafting prompts, the voice match beside offered
// takes, and where the user's own longer writing is counted for a place.
#include <gtest/gtest.h>

#include "storage/writing/writing.h"
#include "voice_use_fixture.h"
#include "writing/your_voice.h"
#include "writing/your_voice_samples.h"

namespace {

using your_voice::WritingContext;

const std::string kMessageHead =
    "HOW THEY WRITE. Write the way these real messages of theirs are written: their length, language and script, "
    "casing, punctuation, emoji, how they open and close. Take the manner only, never their content or whole "
    "sentences.\n";
const std::string kPieceHead =
    "HOW THEY WRITE. Write the piece the way these real pieces of their own writing are written: their sentence "
    "length, language and script, casing, punctuation, how plainly they put things, how they open and close. Take "
    "the manner only, never their content or whole sentences. If the piece goes to one of these places, write the "
    "way they write there.\n";
const std::string kTooLittle =
    "THEIR OWN WRITING: Nimbo has not seen enough of their longer writing yet. Write in a plain, general style and "
    "do not imitate anyone.\n";

class VoiceStyle : public voice_use_test::VoiceUse {
 protected:
  // Allows every built-in stock phrase but the first `keep`, so the phrases
  // to avoid are those few (and the avoid lessons) only.
  std::vector<std::string> keep_builtins(size_t keep) {
    const auto& all = your_voice::builtin_stock_phrases();
    for (size_t i = keep; i < all.size(); ++i) storage::switch_off_voice_lesson(s, "starter:" + all[i], kT0);
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(keep, all.size()))};
  }
  void lesson(std::string_view kind, std::string_view text, std::string_view app = "", std::string_view thread = "",
              int count = 1) {
    exec(fmt::format("INSERT INTO voice_lessons (id, kind, text, app, thread, count, state, created_at, last_at) "
                     "VALUES ('l{}', '{}', '{}', '{}', '{}', {}, 'on', {}, {})",
                     ++lessons, kind, text, app, thread, count, kT0, kT0));
  }
  void pool(your_voice::OwnWritingPool p) {
    your_voice::set_own_writing_pool([p](const storage::Storage&) { return p; });
  }
  static std::string never(std::string_view verb, const std::vector<std::string>& phrases) {
    std::string list;
    for (const auto& p : phrases) list += (list.empty() ? "\"" : ", \"") + p + "\"";
    return fmt::format("NEVER WRITE THESE, they do not {} like this: {}.\n", verb, list);
  }
  int lessons = 0;
};

TEST_F(VoiceStyle, MessageBlockGolden) {
  const auto kept = keep_builtins(1);
  sent("Slack", "Ana", {"ok see you at 5pm then", "line one here\nline two here"});
  sent("Slack", "Team", {"sounds good to me all"});
  lesson("rule", "No greeting", "Slack", "Ana");
  lesson("avoid", "per my last email");
  EXPECT_EQ(your_voice::style_block(s, WritingContext::make(" Slack ", " Ana ")),
            kMessageHead + "Their own messages in this chat (Slack, \"Ana\"):\n- line one here / line two here\n"
                           "- ok see you at 5pm then\n"
                           "Their messages elsewhere in Slack:\n- sounds good to me all\n"
                           "WHAT THEY CHANGED IN NIMBO'S EARLIER DRAFTS (do it their way):\n- No greeting\n" +
                never("talk", {kept[0], "per my last email"}));

  // Nothing known of the user: the one line; one phrase stands alone.
  EXPECT_EQ(your_voice::style_block(s, WritingContext::make("Signal", "Bo", true)),
            never("talk", {kept[0], "per my last email"}));
  storage::switch_off_voice_lesson(s, "l2", kT0);
  EXPECT_EQ(your_voice::style_block(s, WritingContext::make("Signal", "Bo", true)), never("talk", {kept[0]}));

  voice_off();
  EXPECT_EQ(your_voice::style_block(s, WritingContext::make("Slack", "Ana")), "");
}

// The user's own longer writing, as the pool hands it over.
your_voice::OwnWritingPool longer_writing(bool fifth_line) {
  std::string long_post;
  for (int i = 0; i < 100; ++i) long_post += "plan ahead";  // 1,000 characters on one line
  your_voice::OwnWritingPool p;
  p.posts = {{"x", "Shipping the new planner today, thanks to everyone who tested it"}, {"linkedin", long_post}};
  p.messages = {{"Hi Sam,\nThe budget review moved to Friday afternoon.\nBest, Jo", "Gmail", std::nullopt, "Budget"},
                {"Sure, I can take the Monday slot for the demo", "Slack", std::nullopt, "Team"},
                {"the vault master phrase is kept right here", "1Password", std::nullopt, ""}};
  if (fifth_line) p.messages.push_back({"Moving the retro to Thursday works for me", "Slack", std::nullopt, "Team"});
  return p;
}

TEST_F(VoiceStyle, PieceBlockGolden) {
  const auto kept = keep_builtins(1);
  lesson("rule", "Shorter paragraphs", "X");
  lesson("rule", "Everywhere rule");  // not bound to the app: not a piece rule
  const auto x = WritingContext::make("X", "", false, true);

  // Four substantial lines (the greeting and sign-off are too short, the
  // password manager is skipped): too little to imitate.
  pool(longer_writing(false));
  EXPECT_EQ(your_voice::style_block(s, x),
            kTooLittle + "WHAT THEY CHANGED IN NIMBO'S EARLIER PIECES (do it their way):\n- Shorter paragraphs\n" +
                never("write", {kept[0]}));

  // Five: the pieces, grouped by label in the order the labels first come.
  pool(longer_writing(true));
  std::string first600;
  for (int i = 0; i < 60; ++i) first600 += "plan ahead";
  EXPECT_EQ(your_voice::style_block(s, x),
            kPieceHead + "Their posts on X:\n- Shipping the new planner today, thanks to everyone who tested it\n"
                         "Their posts on LinkedIn:\n- " +
                first600 +
                "\nTheir emails:\n- Hi Sam, / The budget review moved to Friday afternoon. / Best, Jo\n"
                "Their longer messages:\n- Sure, I can take the Monday slot for the demo\n"
                "- Moving the retro to Thursday works for me\n"
                "WHAT THEY CHANGED IN NIMBO'S EARLIER PIECES (do it their way):\n- Shorter paragraphs\n" +
                never("write", {kept[0]}));

  // Pieces that hold no substantial line count for nothing.
  your_voice::OwnWritingPool short_ones;
  for (int i = 0; i < 8; ++i) short_ones.posts.push_back({"x", fmt::format("short {}", i)});
  pool(short_ones);
  EXPECT_EQ(your_voice::channel_samples(s, x).pieces, 0u);
  EXPECT_TRUE(your_voice::style_block(s, x).starts_with(kTooLittle));
}

// The other names of a place (the main routing table is with the samples'
// tests): Twitter is X, "email" and Outlook are mail, and a web page's
// address names its app.
TEST_F(VoiceStyle, OwnPiecesUnderOtherNamesOfAPlace) {
  your_voice::OwnWritingPool p;
  p.posts = {{"linkedin", "LinkedIn post about hiring this quarter"}, {"x", "X post about shipping the planner"}};
  p.messages = {{"Other email about the offsite plans", "Outlook", std::nullopt, "Offsite"},
                {"Web mail written in the browser tab", "Chromium", "https://mail.google.com/mail/u/0", "Inbox"},
                {"Slack message to the design team", "Slack", std::nullopt, "design"}};
  pool(p);
  const std::string li = "post on LinkedIn|LinkedIn post about hiring this quarter";
  const std::string xp = "post on X|X post about shipping the planner";
  const std::string m2 = "email|Other email about the offsite plans";
  const std::string m3 = "email|Web mail written in the browser tab";
  const std::string m4 = "message|Slack message to the design team";
  struct Case {
    WritingContext target;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {WritingContext::make("Twitter", "", true, true), {xp}},
      {WritingContext::make("Twitter", "", false, true), {xp, li, m2, m3, m4}},
      {WritingContext::make("email", "offsite", false, true), {m2, m3, li, xp, m4}},
      {WritingContext::make("Outlook", "", true, true), {m2, m3}},
      {WritingContext::make("Chromium", "", true, true), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& piece : your_voice::own_pieces(s, c.target, 10)) got.push_back(piece.label + "|" + piece.text);
    EXPECT_EQ(got, c.want) << c.target.app << " / " << c.target.thread << " here_only=" << c.target.thread_only;
  }
}

TEST_F(VoiceStyle, VoiceMatchOfMessages) {
  const auto kept = keep_builtins(2);
  lesson("avoid", "per my last email", "", "", 2);
  lesson("avoid", kept[0]);
  lesson("rule", "No greeting", "Slack", "Ana");
  sent("Slack", "Ana", {"ok see you at 5pm then", "sounds good, will bring it"});
  sent("Slack", "Team", {"yeah that works for me", "cool, sending it over now"});

  const auto ana = WritingContext::make("Slack", "Ana");
  EXPECT_FALSE(your_voice::voice_match(s, ana, {std::nullopt, std::nullopt}));
  const auto match = your_voice::voice_match(s, ana, {std::nullopt, 40});
  ASSERT_TRUE(match);
  EXPECT_EQ(*match, (your_voice::VoiceMatch{{std::nullopt, 40},
                                            your_voice::writing_samples(s, ana).size(),
                                            "your Slack messages to Ana",
                                            {"sounds good, will bring it", "ok see you at 5pm then",
                                             your_voice::thread_samples(s, ana, 3).other.at(0)},
                                            {"per my last email", kept[0], kept[1]},
                                            {"No greeting"}}));

  struct Where {
    WritingContext target;
    const char* want;
  };
  const Where wheres[] = {
      {WritingContext::make("Slack", "Nobody"), "your Slack messages"},
      {WritingContext::make("Signal", ""), "your recent messages"},
      {WritingContext::make("", ""), "your recent messages"},
  };
  for (const auto& w : wheres) EXPECT_EQ(your_voice::voice_match(s, w.target, {7})->where, w.want) << w.target.app;

  voice_off();
  EXPECT_FALSE(your_voice::voice_match(s, ana, {40}));
}

TEST_F(VoiceStyle, VoiceMatchOfPieces) {
  keep_builtins(0);
  lesson("rule", "Shorter paragraphs", "X");
  pool(longer_writing(true));
  const auto x = WritingContext::make("X", "", false, true);
  const auto match = your_voice::voice_match(s, x, {55});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->measured_on, 5u);  // five pieces hold a substantial line
  EXPECT_EQ(match->where, "your posts on X");
  ASSERT_EQ(match->examples.size(), 3u);
  EXPECT_EQ(match->examples[0], "Shipping the new planner today, thanks to everyone who tested it");
  EXPECT_EQ(match->examples[2], "Hi Sam,\nThe budget review moved to Friday afternoon.\nBest, Jo");  // whole
  EXPECT_EQ(match->learned, std::vector<std::string>{"Shorter paragraphs"});
  EXPECT_TRUE(match->kept_out.empty());

  // A place the user has not written for is named by all their writing.
  EXPECT_EQ(your_voice::voice_match(s, WritingContext::make("Outlook", "", false, true), {55})->where,
            "your emails");
  your_voice::OwnWritingPool posts_only;
  posts_only.posts = {{"x", "Shipping the new planner today, thanks to everyone who tested it"}};
  pool(posts_only);
  for (const char* app : {"Outlook", "LinkedIn", "Notepad"})
    EXPECT_EQ(your_voice::voice_match(s, WritingContext::make(app, "", false, true), {55})->where,
              "your posts, emails and longer messages")
        << app;
}

}  // namespace
