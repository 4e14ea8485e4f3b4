// The user's writing samples, their longer writing by channel and the stock
// phrases, read from a real database (and the pool hook for longer
// writing), and the score of a text for a place.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "writing/voice_channel.h"
#include "core/text.h"

#include "storage/conversations_fixture.h"
#include "storage/writing/writing.h"
#include "writing/your_voice_samples.h"
#include "writing/your_voice_score.h"

namespace {

using namespace storage_test;
using your_voice::WritingContext;
using V = std::vector<std::string>;

class Samples : public ConversationStore {
 protected:
  ~Samples() override { your_voice::set_own_writing_pool(nullptr); }
  // Sends `n` own messages "{prefix} {i}" in a thread, one a minute.
  void send(const std::string& conversation, const std::string& prefix, int n, int64_t at = kT0 - kDay) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(put(conversation, out(fmt::format("{} {}", prefix, i), at + i * kMinute, true)));
  }
  void pool(your_voice::OwnWritingPool p) {
    your_voice::set_own_writing_pool([p](const storage::Storage&) { return p; });
  }
  bool listed(const V& list, std::string_view phrase) { return std::find(list.begin(), list.end(), phrase) != list.end(); }
};

TEST_F(Samples, RecentMessagesBetweenTwelveAndFourHundredCharacters) {
  auto c = thread("Signal", "Ana");
  const std::string e = "\u00e9";
  auto of = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += e;
    return t;
  };
  for (size_t n : {11u, 12u, 400u, 401u}) ASSERT_TRUE(put(c, out(of(n), kT0 - n)));
  ASSERT_TRUE(put(c, out("the same text twice", kT0 - kHour)));
  ASSERT_TRUE(put(thread("Telegram", "Bo"), out("the same text twice", kT0 - 2 * kHour)));
  ASSERT_TRUE(put(thread("KeePassXC", "Vault"), out("a password manager line", kT0 - kHour)));
  ASSERT_TRUE(put(c, out("older than four months", kT0 - 121 * kDay)));
  ASSERT_TRUE(put(c, in("Ana", "not mine, incoming", kT0)));

  const V got = your_voice::writing_samples(s, WritingContext{});
  EXPECT_EQ(got, (V{of(12), of(400), "the same text twice"}));
}

TEST_F(Samples, ThreadFirstThenTheAppThenRecentUpToThreeHundred) {
  auto jo = thread("WhatsApp", "Jo Park");
  auto sam = thread("WhatsApp", "Sam Lee");
  auto slack = thread("Slack", "general");
  send(jo, "message to jo", 10);
  send(sam, "message to sam", 70, kT0 - 2 * kDay);
  send(slack, "slack message number", 400, kT0 - 3 * kDay);

  const auto ctx = WritingContext::make(" WhatsApp ", " Jo Park ");
  EXPECT_EQ(ctx.app, "WhatsApp");
  EXPECT_EQ(ctx.thread, "Jo Park");
  auto parts = your_voice::thread_samples(s, ctx, 60);
  ASSERT_EQ(parts.thread.size(), 10u);
  EXPECT_EQ(parts.thread.front(), "message to jo 9");  // newest first
  EXPECT_EQ(parts.thread.back(), "message to jo 0");
  ASSERT_EQ(parts.other.size(), 50u);                  // 60 less the 10 of the thread
  EXPECT_EQ(parts.other.front(), "message to sam 69");
  EXPECT_TRUE(std::none_of(parts.other.begin(), parts.other.end(),
                           [](const std::string& t) { return t.starts_with("message to jo"); }));

  const V all = your_voice::writing_samples(s, ctx);
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all[0], "message to jo 9");
  EXPECT_EQ(all[10], "message to sam 69");
  EXPECT_EQ(all[60], "message to sam 19");  // then the recent messages, newest first, without repeats
  EXPECT_EQ(all[80], "slack message number 399");

  // Only this app's messages for a thread-only place, however few.
  const V here = your_voice::writing_samples(s, WritingContext::make("WhatsApp", "", true));
  EXPECT_EQ(here.size(), 60u);
  EXPECT_TRUE(std::all_of(here.begin(), here.end(), [](const std::string& t) { return t.starts_with("message to"); }));
  // With 40 or more in the thread, 30 others are kept.
  send(jo, "more to jo", 40, kT0 - kHour);
  EXPECT_EQ(your_voice::thread_samples(s, ctx, 60).other.size(), 30u);
}

TEST_F(Samples, LongPiecesTakeTheChannelsLinesOnly) {
  send(thread("WhatsApp", "Jo"), "a chat message here", 20);
  your_voice::OwnWritingPool p;
  p.posts = {{"linkedin", "We shipped the new release today.\nThanks to everyone who tested it."},
             {"x", "short\nlines\nonly"}};
  p.messages = {{"Dear Ana,\n- the contract is attached for review\nBest, Sam", "Thunderbird", std::nullopt,
                 "Contract - Mozilla Thunderbird"}};
  pool(p);
  const auto ctx = WritingContext::make("LinkedIn", "", false, true);
  const auto channel = your_voice::channel_samples(s, ctx);
  EXPECT_EQ(channel.lines, (V{"We shipped the new release today.", "Thanks to everyone who tested it.",
                              "the contract is attached for review"}));
  EXPECT_EQ(channel.pieces, 2u);  // the post of short lines adds nothing and is not counted
  EXPECT_EQ(your_voice::writing_samples(s, ctx), channel.lines);

  // Four known lines are not enough; five are; with the voice off, none count.
  EXPECT_FALSE(your_voice::ready_for_notepad(s));
  p.posts.push_back({"x", "One more line of my own writing"});
  p.posts.push_back({"x", "and yet another line of it"});
  pool(p);
  EXPECT_TRUE(your_voice::ready_for_notepad(s));
  s.set_int_setting("your_voice_on", 0);
  EXPECT_FALSE(your_voice::ready_for_notepad(s));
}

TEST_F(Samples, ChannelLinesStopAtThreeHundred) {
  your_voice::OwnWritingPool p;
  for (int i = 0; i < 5; ++i) {
    std::string text;
    for (int l = 0; l < 70; ++l) text += fmt::format("piece {} line number {}\n", i, l);
    p.posts.push_back({"x", text});
  }
  pool(p);
  const auto channel = your_voice::channel_samples(s, WritingContext::make("X", "", false, true));
  ASSERT_EQ(channel.lines.size(), 300u);
  EXPECT_EQ(channel.pieces, 5u);
  EXPECT_EQ(channel.lines.back(), "piece 4 line number 19");
}

TEST_F(Samples, OwnPiecesRouting) {
  your_voice::OwnWritingPool p;
  p.posts = {{"linkedin", "my linkedin post"}, {"x", "my x post"}};
  p.messages = {
      {"mail about the Budget plan", "Gmail", "https://mail.google.com/mail/u/0", "Budget plan - Gmail"},
      {"another mail", "Mail", std::nullopt, "Lunch"},
      {"  MY X POST ", "Slack", std::nullopt, "general"},
      {"a slack message", "Slack", std::nullopt, "general"},
      {"vault note", "KeePassXC", std::nullopt, "Vault"},
  };
  pool(p);
  auto texts = [&](WritingContext ctx, size_t limit = 10) {
    V out;
    for (const auto& piece : your_voice::own_pieces(s, ctx, limit)) out.push_back(piece.label + ": " + piece.text);
    return out;
  };
  EXPECT_EQ(texts(WritingContext::make("LinkedIn", "", true, true)), (V{"post on LinkedIn: my linkedin post"}));
  EXPECT_EQ(texts(WritingContext::make("Gmail", "budget", false, true)),
            (V{"email: mail about the Budget plan", "email: another mail", "post on LinkedIn: my linkedin post",
               "post on X: my x post", "message: a slack message"}));
  EXPECT_EQ(texts(WritingContext::make("gmail", "budget", true, true)),
            (V{"email: mail about the Budget plan", "email: another mail"}));
  EXPECT_EQ(texts(WritingContext::make("slack", "", true, true)), (V{"message:   MY X POST ", "message: a slack message"}));
  EXPECT_EQ(texts(WritingContext::make("Notepad", "", false, true), 2),
            (V{"post on LinkedIn: my linkedin post", "post on X: my x post"}));
}

TEST_F(Samples, StockPhrasesFollowTheSamplesAndTheLessons) {
  const auto& builtin = your_voice::builtin_stock_phrases();
  ASSERT_EQ(builtin.size(), 45u);
  EXPECT_EQ(builtin.front(), "I hope this message finds you well");
  EXPECT_EQ(builtin.back(), "it's worth noting");
  const WritingContext here = WritingContext::make("WhatsApp", "Jo");
  EXPECT_EQ(your_voice::stock_phrases(s, here, {}), builtin);

  // Written twice, in any case or apostrophe, a phrase is the user's own.
  const V once = {"Best regards, Sam"};
  const V twice = {"Best regards, Sam", "thanks! best REGARDS", "I\u2019d be happy to. Also I'd be happy to"};
  EXPECT_TRUE(listed(your_voice::stock_phrases(s, here, once), "best regards"));
  const V mine = your_voice::stock_phrases(s, here, twice);
  EXPECT_FALSE(listed(mine, "best regards"));
  EXPECT_FALSE(listed(mine, "I'd be happy to"));
  EXPECT_EQ(mine.size(), 43u);

  // Only an allow lesson kept for everywhere lifts a built-in phrase.
  sqlite3* conn = s.db().raw_conn();
  storage::count_voice_lesson(conn, "allow", "Kindly", "WhatsApp", "", kT0);
  EXPECT_TRUE(listed(your_voice::stock_phrases(s, here, {}), "kindly"));
  storage::switch_off_voice_lesson(s, "starter:kindly", kT0);
  EXPECT_FALSE(listed(your_voice::stock_phrases(s, here, {}), "kindly"));

  // Avoid lessons for the place follow, not repeating a listed phrase.
  storage::avoid_phrase(s, "Circle back", kT0);
  storage::avoid_phrase(s, "synergy", kT0 + 1);
  storage::count_voice_lesson(conn, "avoid", "per my last email", "Slack", "", kT0);
  const V avoid = your_voice::stock_phrases(s, here, {});
  EXPECT_EQ(std::count_if(avoid.begin(), avoid.end(), [](const std::string& p) { return text::ascii_iequal(p, "circle back"); }), 1);
  EXPECT_EQ(avoid.back(), "synergy");
  EXPECT_FALSE(listed(avoid, "per my last email"));
  EXPECT_TRUE(listed(your_voice::stock_phrases(s, WritingContext::make("slack", ""), {}), "per my last email"));
}

TEST_F(Samples, PhrasesFoundAnywhereInTheText) {
  const V phrases = {"elevate", "I'd be happy to", "circle back", "Quick update:"};
  EXPECT_EQ(your_voice::phrases_in("We elevated it. I\u2019D BE HAPPY TO help. QUICK UPDATE: done", phrases),
            (V{"elevate", "I'd be happy to", "Quick update:"}));
  EXPECT_EQ(your_voice::phrases_in("", phrases), V{});
}

TEST_F(Samples, ScoringATextForAPlace) {
  auto c = thread("WhatsApp", "Jo");
  const char* mine[] = {"ok see you at 5 then", "sure thing, sending it now", "can we do thursday instead",
                        "running a bit late sorry", "got it, thanks a lot", "sounds good to me",
                        "will check and get back", "nice, that works for me"};
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(put(c, out(mine[i], kT0 - kDay + i)));
  const auto ctx = WritingContext::make("WhatsApp", "Jo");
  auto plain = your_voice::score_text(s, ctx, "ok that works, see you thursday");
  auto stock = your_voice::score_text(s, ctx, "ok let's circle back on thursday");
  ASSERT_TRUE(plain && stock);
  EXPECT_LE(*stock, 80);
  EXPECT_EQ(your_voice::score_text(s, ctx, "  "), std::nullopt);
  // A chat-sized text is not judged as a piece.
  EXPECT_EQ(your_voice::score_text(s, WritingContext::make("Notepad", "", false, true), "ok see you at 5 then"),
            std::nullopt);
  s.set_int_setting("your_voice_on", 0);
  EXPECT_EQ(your_voice::score_text(s, ctx, "ok that works, see you thursday"), std::nullopt);
}

TEST_F(Samples, APieceIsScoredLineByLine) {
  your_voice::OwnWritingPool p;
  std::string piece;
  for (int i = 0; i < 6; ++i) piece += fmt::format("This is my own line number {} about the launch plan\n", i);
  p.posts = {{"linkedin", piece}};
  pool(p);
  const auto ctx = WritingContext::make("LinkedIn", "", false, true);
  std::string body;
  for (int i = 0; i < 16; ++i) body += fmt::format("This is my own line number {} about the plan\n", i);
  auto score = your_voice::score_text(s, ctx, body);
  ASSERT_TRUE(score);
  EXPECT_GT(*score, 50);
  auto with_phrase = your_voice::score_text(s, ctx, body + "Let us circle back on the launch plan soon\n");
  ASSERT_TRUE(with_phrase);
  EXPECT_LT(*with_phrase, *score);
  // Two substantial lines are never judged, however long.
  std::string joined = body;
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const std::string two = joined + "\n" + joined;
  EXPECT_EQ(your_voice::score_text(s, ctx, two), std::nullopt);
}

TEST(FirstTimeSeen, FirstOfEachTextInAnyCase) {
  std::vector<std::string> seen;
  EXPECT_TRUE(your_voice::first_time_seen(seen, "Hello"));
  EXPECT_FALSE(your_voice::first_time_seen(seen, " hello "));
  EXPECT_TRUE(your_voice::first_time_seen(seen, "world"));
}

}  // namespace
