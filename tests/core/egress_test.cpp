#include "core/egress.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"

namespace {

class EgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    drain();
  }
  void TearDown() override {
    drain();
    vclock::install(nullptr);
  }
  std::vector<egress::Pending> drain() {
    std::vector<egress::Pending> out;
    egress::flush_with([&](const egress::Pending& p) { out.push_back(p); }, [](int64_t) {});
    return out;
  }
  vclock::ManualClock clock;
};

TEST(EgressLabels, PurposesAndDestinations) {
  EXPECT_EQ(egress::purpose_label("briefing"), "Your morning brief");
  EXPECT_EQ(egress::purpose_label("meeting_commitments"), "Reading a call for commitments");
  EXPECT_EQ(egress::purpose_label("foo_bar"), "Thinking (foo bar)");
  EXPECT_EQ(egress::purpose_label("Briefing"), "Thinking (Briefing)");
  EXPECT_EQ(egress::purpose_label(""), "Thinking ()");
  EXPECT_EQ(egress::purpose_label("dictation"), "Thinking (dictation)");
  EXPECT_EQ(egress::destination_label("openai", true), "OpenAI");
  EXPECT_EQ(egress::destination_label("openai", false), "OpenAI, with your own key");
  EXPECT_EQ(egress::destination_label("OpenAI", false), "OpenAI, with your own key");
  EXPECT_EQ(egress::destination_label("deepgram", true), "Deepgram");
  EXPECT_EQ(egress::destination_label("Other", true), "Other");
}

// Every purpose the program's requests are sent under, beyond the model
// calls, has words of its own: none falls back to the generic label.
TEST(EgressLabels, RequestsBeyondModelCallsHaveTheirOwnWords) {
  for (const char* purpose : {"line_answer", "line_sync", "remote_memory", "remote_memory_copy", "coding_report",
                              "library_upload", "google", "backend", "usage_report", "look_model", "web_request",
                              "voice_frame"})
    EXPECT_FALSE(egress::purpose_label(purpose).starts_with("Thinking (")) << purpose;
  // Still exact and case-sensitive.
  EXPECT_EQ(egress::purpose_label("Line_sync"), "Thinking (Line sync)");
}

TEST(EgressBodies, InstructionsAreNeverRecorded) {
  EXPECT_EQ(egress::message_line("SyStEm", "secret rules"),
            "[Nimbo's own instructions to the model: 12 characters, none of them yours]");
  EXPECT_EQ(egress::prompt_text("héllo", "what's up"),
            "[Nimbo's own instructions to the model: 5 characters, none of them yours]\n\nUSER: what's up");
  auto msgs = nlohmann::json::parse(R"([
    {"role": "developer", "content": "do this"},
    {"content": "no role"},
    {"role": "assistant", "content": null, "tool_calls": [{"id": "1", "type": "function"}]},
    {"role": "user", "content": [{"type": "text", "text": "hi"}]}
  ])");
  EXPECT_EQ(egress::body_text(msgs),
            "[Nimbo's own instructions to the model: 7 characters, none of them yours]\n\n"
            "MESSAGE: no role\n\n"
            R"(ASSISTANT: [{"id":"1","type":"function"}])"
            "\n\n"
            R"(USER: [{"text":"hi","type":"text"}])");
}

TEST_F(EgressTest, TextBodiesAreCappedAndCounted) {
  std::string body(24'000, 'a');
  egress::record_text("ask", true, "openai", body);
  egress::record_text("ask", false, "openai", body + "é");
  auto rows = drain();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].body, body);
  EXPECT_EQ(rows[0].chars, 24'000);
  EXPECT_EQ(rows[1].chars, 24'001);
  EXPECT_EQ(rows[1].body, body + "…\n\n[1 more characters not shown]");
  EXPECT_EQ(rows[1].destination, "OpenAI, with your own key");
  EXPECT_EQ(rows[1].label, "Answering your question");
  EXPECT_EQ(rows[1].at, clock.now_ms());
}

TEST_F(EgressTest, AudioVoiceAndLinePages) {
  egress::record_audio("transcribe", true, "openai", "A recording sent to be written down.", 0);
  egress::record_audio("transcribe", true, "openai", "A recording sent to be written down.", -1);
  egress::voice_ended();  // no start: nothing
  EXPECT_EQ(egress::queued(), 0u);

  egress::voice_started();
  clock.advance_ms(5000);
  egress::voice_started();  // measured from the second start
  clock.advance_ms(2500);
  egress::voice_ended();
  egress::record_line_page(1234, "example.com", 900);
  auto rows = drain();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "audio");
  EXPECT_DOUBLE_EQ(rows[0].seconds, 2.5);
  EXPECT_EQ(rows[0].destination, "Deepgram");
  EXPECT_EQ(rows[0].label, "Talking to Nimbo");
  EXPECT_EQ(rows[1].at, 1234);
  EXPECT_EQ(rows[1].label, "Task page · example.com");
  EXPECT_EQ(rows[1].destination, "OpenAI");
  EXPECT_EQ(rows[1].chars, 900);
}

TEST_F(EgressTest, FlushWritesInOrderAndSweepsOnlyAfterWriting) {
  int sweeps = 0;
  egress::flush_with([](const egress::Pending&) { FAIL(); }, [&](int64_t) { ++sweeps; });
  EXPECT_EQ(sweeps, 0);  // empty queue: nothing written, nothing swept

  egress::record_text("a", true, "openai", "1");
  egress::record_text("b", true, "openai", "2");
  egress::record_text("c", true, "openai", "3");
  std::vector<std::string> written;
  int64_t cutoff = 0;
  egress::flush_with(
      [&](const egress::Pending& p) {
        if (p.purpose == "b") throw std::runtime_error("failed to write");
        written.push_back(p.purpose);
      },
      [&](int64_t c) { cutoff = c; });
  EXPECT_EQ(written, (std::vector<std::string>{"a", "c"}));  // the failed row is dropped, the rest go on
  EXPECT_EQ(cutoff, clock.now_ms() - 604'800'000);
  EXPECT_EQ(egress::queued(), 0u);
}

}  // namespace
