// The live transcript: settling recognised words, partials, the stored text
// form and reading it back, and the snapshot the pages receive.
#include <gtest/gtest.h>

#include "core/log.h"
#include "meetings/meeting_transcribe.h"
#include "support/speech_fixture.h"

namespace {

using meeting_transcribe::Line;
using meeting_transcribe::Speaker;
using meeting_transcribe::Transcript;

std::vector<std::string> texts(const Transcript& t) {
  std::vector<std::string> out;
  for (const auto& l : t.snapshot().lines) out.push_back(l.text);
  return out;
}

TEST(Transcript, SettleMergesContinuationsOfTheSameSide) {
  struct Case {
    const char* name;
    std::vector<std::pair<Speaker, std::string>> settles;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a longer continuation replaces the line",
       {{Speaker::Me, "So the plan is"}, {Speaker::Me, "so the plan is to ship Friday"}},
       {"so the plan is to ship Friday"}},
      {"a shorter continuation leaves it",
       {{Speaker::Me, "so the plan is to ship Friday"}, {Speaker::Me, "so the plan"}},
       {"so the plan is to ship Friday"}},
      {"one word of four in common is a new line",
       {{Speaker::Me, "okay let us start"}, {Speaker::Me, "okay who is here"}},
       {"okay let us start", "okay who is here"}},
      {"the other side is never merged",
       {{Speaker::Me, "so the plan"}, {Speaker::Others, "so the plan is good"}},
       {"so the plan", "so the plan is good"}},
      {"only the last four lines are looked at",
       {{Speaker::Others, "alpha beta gamma"},
        {Speaker::Others, "one"},
        {Speaker::Others, "two"},
        {Speaker::Others, "three"},
        {Speaker::Others, "four"},
        {Speaker::Others, "alpha beta gamma delta"}},
       {"alpha beta gamma", "one", "two", "three", "four", "alpha beta gamma delta"}},
      {"an empty text adds nothing", {{Speaker::Me, "   "}}, {}},
  };
  for (const auto& c : cases) {
    Transcript t;
    for (const auto& [side, text] : c.settles) t.settle(side, text);
    EXPECT_EQ(texts(t), c.expected) << c.name;
  }
}

TEST(Transcript, PartialsAndFinalLines) {
  vlog::Capture out;
  Transcript t;
  t.set_partial(Speaker::Me, "  ");
  EXPECT_EQ(t.last_speech_ms.load(), 0);
  EXPECT_EQ(t.text(), "");
  EXPECT_EQ(t.snapshot().partial_me, "  ");

  t.set_partial(Speaker::Others, "hel");
  EXPECT_GT(t.last_speech_ms.load(), 0);
  t.append_final_in(Speaker::Others, 2, "  hello ", std::string("en"));
  t.append_final_in(Speaker::Me, 3, "mine", std::nullopt);
  t.append_final_in(Speaker::Me, std::nullopt, "   ", std::string("en"));
  auto snap = t.snapshot();
  ASSERT_EQ(snap.lines.size(), 2u);
  EXPECT_EQ(snap.partial_others, "");
  EXPECT_EQ(meeting_transcribe::snapshot_json(snap).dump(),
            R"({"lines":[{"speaker":"others","speaker_index":2,"text":"hello","lang":"en"},)"
            R"({"speaker":"me","speaker_index":3,"text":"mine"}],"partial_me":"","partial_others":""})");
  t.set_partial(Speaker::Others, " still talking ");
  EXPECT_EQ(t.text(), "Speaker 2: hello\nYou: mine\nOthers: still talking\n");
  // Said words stay out of the log unless content logging is on.
  EXPECT_EQ(out.text().find("hello"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("Speaker 2: <5 bytes withheld>"), std::string::npos) << out.text();

  t.reset();
  EXPECT_EQ(t.text(), "");
  EXPECT_EQ(t.dropped.load(), 0u);
}

TEST(Transcript, StoredTextReadsBackIntoLines) {
  auto lines = meeting_transcribe::parse_lines(
      "You: hi\r\nSpeaker 2: hello\n\n[cloud, You]\nfull text\nSpeaker x: y\nSpeaker +7: seven\nOthers: there\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].speaker, Speaker::Me);
  EXPECT_EQ(lines[0].text, "hi");
  EXPECT_EQ(lines[1].speaker, Speaker::Others);
  EXPECT_EQ(lines[1].speaker_index, 2u);
  EXPECT_EQ(lines[2].speaker, Speaker::Me);
  EXPECT_EQ(lines[2].text, "full text");
  EXPECT_EQ(lines[3].speaker, Speaker::Me);
  EXPECT_EQ(lines[3].text, "Speaker x: y");
  EXPECT_EQ(lines[4].speaker_index, 7u);
  EXPECT_EQ(lines[5].speaker, Speaker::Others);

  // Round trip: settled lines then partials, all as lines.
  Transcript t;
  t.settle(Speaker::Me, "first");
  t.append_final_in(Speaker::Others, 4, "second", std::nullopt);
  t.set_partial(Speaker::Me, "third");
  auto back = meeting_transcribe::parse_lines(t.text());
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].speaker_index, 4u);
  EXPECT_EQ(back[2].text, "third");
  EXPECT_EQ(back[2].speaker, Speaker::Me);
}

TEST(Transcript, RecogniserResultsSettleOnlyANewUtterance) {
  vlog::Capture out;
  auto t = std::make_shared<Transcript>();
  // A locale the model does not cover: not usable, and says so.
  auto french = meeting_transcribe::start_recogniser(t, Speaker::Me, {}, std::string("fr-FR"));
  EXPECT_FALSE(french->usable);
  EXPECT_NE(out.text().find("locale fr-FR: model not installed"), std::string::npos);

  auto r = meeting_transcribe::start_recogniser(t, Speaker::Me, {}, std::nullopt);
  r->on_result(*t, "let us start", false);
  r->on_result(*t, "let us start now", false);
  EXPECT_TRUE(t->snapshot().lines.empty());
  EXPECT_EQ(t->snapshot().partial_me, "let us start now");
  r->on_result(*t, "next item", false);
  ASSERT_EQ(t->snapshot().lines.size(), 1u);
  EXPECT_EQ(t->snapshot().lines[0].text, "let us start now");
  EXPECT_EQ(t->snapshot().partial_me, "next item");
  EXPECT_TRUE(r->has_words());
  r->end(*t);
  EXPECT_EQ(t->text(), "You: let us start now\nYou: next item\n");
}

// A thread that woke late drains a long batch at once: the utterance still
// ends at the pause, and the words after it are left for the next
// recogniser, which hears them.
TEST(Transcript, ABatchPastAPauseLeavesTheNextWordsToTheNextRecogniser) {
  const auto turn = testsupport::speech_turn();
  const std::string pcm = testsupport::said_twice() + std::string(32000, '\0');
  std::vector<float> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                                         (static_cast<uint8_t>(pcm[2 * i + 1]) << 8))) /
                 32768.0f;
  auto t = std::make_shared<Transcript>();
  size_t used = 0;
  for (int task = 0; task < 10 && used < samples.size(); ++task) {
    auto r = meeting_transcribe::start_recogniser(t, Speaker::Me, {}, std::nullopt);
    ASSERT_TRUE(r->usable);
    const size_t n = r->feed(samples.data() + used, samples.size() - used, 16000);
    if (task == 0) {
      EXPECT_LT(n, samples.size()) << "the first utterance took the whole batch";
    }
    used += n;
    r->end(*t);
  }
  EXPECT_NE(t->text().find("You: go forward"), std::string::npos) << t->text();
}

// The language comparison's figure is the engine's own: speech it heard
// carries a probability, silence and a locale without a model carry none.
TEST(Transcript, RecognisedSamplesCarryTheEnginesConfidence) {
  const auto turn = testsupport::speech_turn();
  // Said twice: the whole recording is heard, not only its first utterance.
  const std::string pcm = testsupport::said_twice() + std::string(32000, '\0');
  std::vector<float> speech(pcm.size() / 2);
  for (size_t i = 0; i < speech.size(); ++i)
    speech[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                                        (static_cast<uint8_t>(pcm[2 * i + 1]) << 8))) /
                32768.0f;
  const auto heard = meeting_transcribe::recognise_samples(16000, speech, {}, std::nullopt);
  ASSERT_TRUE(heard.usable);
  EXPECT_NE(heard.text.find("go forward"), std::string::npos) << heard.text;
  EXPECT_GT(heard.confidence, 0.0f);
  EXPECT_LE(heard.confidence, 1.0f);

  const auto silent = meeting_transcribe::recognise_samples(16000, std::vector<float>(48000, 0.0f), {}, std::nullopt);
  EXPECT_EQ(silent.text, "");
  EXPECT_EQ(silent.confidence, 0.0f);
  const auto hindi = meeting_transcribe::recognise_samples(16000, speech, {}, std::string("hi_IN"));
  EXPECT_FALSE(hindi.usable);
  EXPECT_EQ(hindi.confidence, 0.0f);
}

}  // namespace
