// Live assist's pure rules: readiness, the misheard-language and
// already-answered checks, reply labels, card text, key words, headlines,
// clipping, tracking-free URLs, web queries, helper modes and labels.
#include <gtest/gtest.h>

#include "core/log.h"
#include "meetings/assist.h"

namespace {

using meeting_assist::FirstLine;
using meeting_transcribe::Line;
using meeting_transcribe::Speaker;
using namespace std::chrono_literals;

TEST(AssistReadiness, PauseNeededFollowsHowTheTurnEnds) {
  struct Case {
    const char* text;
    const char* partial;
    meeting_assist::Nanos pause;
    bool ready;
  } cases[] = {
      {"what is it?", "", 150ms, true},         {"what is it?", "", 149ms, false},
      {"what is it？", "", 150ms, true},        {"it is done.", "", 1199ms, false},
      {"it is done.", "", 1200ms, true},        {"it is done!", "", 1200ms, true},
      {"यह हो गया।", "", 1200ms, true},         {"it is done", "", 2999ms, false},
      {"it is done", "", 3s, true},             {"so we were...", "", 1200ms, false},
      {"so we were…", "", 3s, true},            {"why?", "", 10s, false},
      {"  what   ", "", 10s, false},            {"what is it?", "and then", 10s, false},
      {"what is it?  \n", "   ", 150ms, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meeting_assist::ready_to_answer(c.text, c.partial, c.pause), c.ready) << c.text << " / " << c.partial;
}

std::vector<Line> words_in(const char* lang, size_t n, Speaker who = Speaker::Others) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += "word ";
  return {Line{text, std::string(lang), std::nullopt, who}};
}

TEST(AssistLanguage, AQuestionInALanguageTheCallHardlySpeaksIsMisheard) {
  std::vector<Line> lines;
  for (auto& l : words_in("en", 57, Speaker::Me)) lines.push_back(l);
  for (auto& l : words_in("de", 3)) lines.push_back(l);  // 5 % of 60: not "hardly"
  const size_t cursor = lines.size();
  lines.push_back(Line{"que tal estas hoy amigo", std::string("es"), std::nullopt, Speaker::Others});
  lines.push_back(Line{"ok", std::string("en"), std::nullopt, Speaker::Others});
  auto reason = meeting_assist::off_language(lines, cursor);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "heard as es in a call that is en 95%, de 5% (likely misheard)");

  // Under 60 tagged words before the question: no judgement.
  std::vector<Line> short_call(lines.begin() + 1, lines.end());
  short_call.front().text = "word word";
  EXPECT_FALSE(meeting_assist::off_language(short_call, 2));
  // German holds exactly 5 %: not off.
  lines[cursor].lang = "de";
  EXPECT_FALSE(meeting_assist::off_language(lines, cursor));
}

TEST(AssistAnswered, ARepeatWithin150SecondsIsNotAnsweredAgain) {
  meeting_assist::AnsweredList list;
  const int64_t s = 1'000'000'000;
  auto kw = meeting_assist::key_words;
  EXPECT_FALSE(list.asked_again(kw("what is the launch date for atlas"), 0));
  // 3 of the shorter list's 4 words: 75 %.
  EXPECT_TRUE(list.asked_again(kw("launch date atlas, again"), 10 * s));
  EXPECT_FALSE(list.asked_again(kw("pricing for the enterprise plan"), 20 * s));
  // 150 s later the first one is forgotten.
  EXPECT_FALSE(list.asked_again(kw("what is the launch date for atlas"), 150 * s));
}

TEST(AssistText, KeyWordsOverlapClipAndHeadline) {
  EXPECT_EQ(meeting_assist::key_words("What's the ETA, eta?"), (std::vector<std::string>{"eta", "the", "what"}));
  EXPECT_EQ(meeting_assist::overlap({}, "anything"), 0.0);
  EXPECT_DOUBLE_EQ(meeting_assist::overlap({"eta", "zzz"}, "the ETA is"), 0.5);
  EXPECT_EQ(meeting_assist::clip("abcé", 4), "abcé");
  EXPECT_EQ(meeting_assist::clip("abcéf", 4), "abcé…");

  struct Case {
    const char* body;
    const char* headline;
  } cases[] = {
      {"- only a point\nSay: words", "Answer"},
      {"\r\n  \nLaunch is Friday (from memory)\n- x", "Launch is Friday"},
      {"say: hello\nSAY: x\nTerm (general knowledge) (suggestion)", "Term"},
      {"(from the web)\nReal line", "Answer"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_assist::headline(c.body), c.headline) << c.body;

  std::vector<Line> lines = {{"hi", std::nullopt, std::nullopt, Speaker::Me},
                             {"hello", std::nullopt, std::nullopt, Speaker::Others},
                             {"why", std::nullopt, std::nullopt, Speaker::Others}};
  EXPECT_EQ(meeting_assist::prompt_lines(lines), (std::vector<std::string>{"You: hi", "Them: hello", "Them: why"}));
  EXPECT_EQ(meeting_assist::prompt_lines_last(lines, 1), (std::vector<std::string>{"Them: why"}));
}

TEST(AssistLabels, FirstLineVerdicts) {
  using K = FirstLine::Kind;
  struct Case {
    const char* line;
    K kind;
    const char* query;
  } cases[] = {
      {"ANSWER", K::Answer, ""},         {"ANSWER: the launch is Friday", K::Answer, ""},
      {"NONE", K::Skip, ""},             {"none.", K::Skip, ""},
      {"Remark: nice story", K::Skip, ""}, {"REPEAT", K::Skip, ""},
      {"None of them came", K::Answer, ""}, {"Check the numbers first", K::Answer, ""},
      {"SMALLTALK", K::Skip, ""},        {"ANSWERING", K::Answer, ""},
      {"web: latest iphone price", K::Web, "latest iphone price"}, {"WEB:", K::Answer, ""},
      {"The launch is on Friday.", K::Answer, ""}, {"OWN", K::Skip, ""},
  };
  for (const auto& c : cases) {
    auto v = meeting_assist::classify_first_line(c.line);
    EXPECT_EQ(v.kind, c.kind) << c.line;
    EXPECT_EQ(v.query, c.query) << c.line;
  }
}

TEST(AssistLabels, CardTextDropsTheLabelBareLabelLinesAndBold) {
  struct Case {
    const char* reply;
    const char* body;
  } cases[] = {
      {"ANSWER\nLaunch Friday (from memory)\n- set in March", "Launch Friday (from memory)\n- set in March"},
      {"  ANSWER: It ships Friday.\n\n- **firm** date", "It ships Friday.\n- firm date"},
      {"ANSWER — Yes\nmore", "Yes\nmore"},
      {"Headline\nOPINION.\n- point\n", "Headline\n- point"},
      {"Just prose", "Just prose"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_assist::card_text(c.reply), c.body) << c.reply;
  EXPECT_TRUE(meeting_assist::is_bare_label(" garbled:. "));
  EXPECT_FALSE(meeting_assist::is_bare_label("ANSWER"));
}

TEST(AssistWeb, CleanUrlAndQueries) {
  struct Case {
    const char* url;
    const char* clean;
  } cases[] = {
      {"https://a.b/p?utm_source=x&ref=7&gclid=y", "https://a.b/p?ref=7"},
      {"https://a.b/p?utm_source=x&utm_medium=y", "https://a.b/p"},
      {"https://a.b/p?id=1&fbclid=z&q", "https://a.b/p?id=1&q"},
      {"https://a.b/p", "https://a.b/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_assist::clean_url(c.url), c.clean);

  EXPECT_EQ(meeting_assist::web_query("context\nSearch:   atlas launch  \nmore"), "atlas launch");
  EXPECT_EQ(meeting_assist::web_query("context\nSearch:\nmore"), std::nullopt);
  EXPECT_EQ(meeting_assist::web_query("  who won last night?  "), "who won last night?");
  EXPECT_EQ(meeting_assist::web_query("two\nlines"), std::nullopt);
  EXPECT_EQ(meeting_assist::web_query(std::string(301, 'a')), std::nullopt);

  EXPECT_EQ(meeting_assist::clean_web_answer("It ships Friday ([site](https://x)).  \nNext **bold** line  "),
            "It ships Friday.\nNext bold line");
}

TEST(HelperState, ModesClipAndDayLabel) {
  using M = meeting_helper::HelperMode;
  struct Case {
    const char* text;
    M mode;
  } cases[] = {{"", M::Active}, {"   ", M::Active}, {" OFF ", M::Quiet}, {"quiet", M::Quiet},
               {"Memory", M::Subtle}, {"subtle", M::Subtle}, {"loud", M::Active}};
  for (const auto& c : cases) EXPECT_EQ(meeting_helper::parse_mode(c.text), c.mode) << c.text;
  EXPECT_EQ(meeting_helper::mode_label(M::Quiet), "quiet");

  EXPECT_EQ(meeting_helper::clip("  abcdef  ", 4), "abc…");
  EXPECT_EQ(meeting_helper::clip("abc", 3), "abc");
  EXPECT_EQ(meeting_helper::clip("é", 1), "é");
  EXPECT_EQ(meeting_helper::clip("ab", 0), "…");
  EXPECT_EQ(meeting_helper::day_label(0), "1 Jan");
  EXPECT_EQ(meeting_helper::day_label(1'697'241'600'000), "14 Oct");

  EXPECT_EQ(meeting_assist::debug_name(meeting_assist::AnswerKind::of(meeting_assist::QuickAction::Recap)),
            "Action(Recap)");
  EXPECT_EQ(meeting_assist::card_label(meeting_assist::AnswerKind::typed()), "You asked");
}

}  // namespace
