#include <gtest/gtest.h>

#include "capture/screen_look.h"
#include "assistant/voice_messages.h"
#include "core/regex.h"
#include "core/speed.h"
#include "models/typesafe.h"
#include "storage/sessions/sessions.h"

namespace {

using json = nlohmann::json;
using V = std::vector<std::string>;

TEST(ToolReaders, MentionNames) {
  json twelve = json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back("n" + std::to_string(i));
  const json mixed = json::array({"  Ann Lee ", "", 5, "Bo"});
  const json single = "Ann";
  EXPECT_EQ(screen_look::mention_names(&mixed, 10), (V{"Ann Lee", "Bo"}));
  EXPECT_EQ(screen_look::mention_names(&single, 10), V{});
  EXPECT_EQ(screen_look::mention_names(nullptr, 10), V{});
  EXPECT_EQ(screen_look::mention_names(&twelve, 10).size(), 10u);
  EXPECT_EQ(screen_look::mention_names(&twelve, 10).back(), "n9");
}

TEST(ToolReaders, AnswerKind) {
  EXPECT_EQ(typesafe::answer_kind(" \"noul\""), typesafe::Kind::Noul);
  EXPECT_EQ(typesafe::answer_kind("\"choice\""), typesafe::Kind::Choice);
  EXPECT_EQ(typesafe::answer_kind("\"score\""), typesafe::Kind::Score);
  EXPECT_EQ(typesafe::answer_kind("\"Choice\"").error(),
            "unknown variant `Choice`, expected one of `noul`, `choice`, `score` at line 1 column 8");
  EXPECT_FALSE(typesafe::answer_kind("\"yes\""));
  EXPECT_EQ(typesafe::answer_kind("5").error(), "invalid type: integer `5`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(typesafe::answer_kind("  ").error(), "EOF while parsing a value at line 1 column 2");
  // A judge reply naming an unknown kind fails to decode as a whole.
  auto reply = typesafe::parse_reply(R"({"answers":{"v":{"type":"Choice"}}})");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("unknown variant `Choice`"), std::string::npos);
  EXPECT_TRUE(typesafe::parse_reply(R"({"answers":{"v":{"type":"noul","noul":0.5}}})"));
}

TEST(ToolReaders, ReadTiming) {
  const auto answer = rx::Regex::must(R"(\[chat\] answer took (\d+) ms)");
  const auto loose = rx::Regex::must(R"(took (\d+))");
  using P = std::optional<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* line;
    int64_t cutoff;
    const rx::Regex* pattern;
    P want;
  };
  const Case cases[] = {
      {"1760000000 [chat] answer took 840 ms", 1760000000, &answer, P{{1760000000, 840}}},
      {"1760000000 [chat] answer took 840 ms", 1760000001, &answer, std::nullopt},
      {"+1760000000 [chat] answer took 840 ms", 0, &answer, P{{1760000000, 840}}},
      {"- [chat] answer took 840 ms", 0, &answer, std::nullopt},
      {"+-5 [chat] answer took 840 ms", -10, &answer, std::nullopt},
      {"1760000000  [chat] answer took 840 ms", 0, &answer, P{{1760000000, 840}}},
      {"1760000000[chat] answer took 840 ms", 0, &answer, std::nullopt},
      {"99999999999999999999 [chat] answer took 840 ms", 0, &answer, std::nullopt},
      {"1760000000 took 99999999999999999999", 0, &loose, std::nullopt},
      {"1760000000 [chat] sorting took 5 ms", 0, &answer, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(speed::read_timing(c.line, c.cutoff, *c.pattern), c.want);
  }
}

TEST(VoiceMessages, NotSaidResponses) {
  const auto fns = json::parse(R"([{"id":"a","name":"x","client_side":false},
    {"id":"b","name":"y","client_side":true,"thought_signature":{"k":[1,{"n":null}]}},
    {"id":7,"client_side":"false","thought_signature":null}, 3])");
  EXPECT_FALSE(agent::not_said_response(fns[0]));
  const std::string refusal =
      "Not done: that line was not said to you (it came from the room). Do nothing; reply with just: Okay.";
  EXPECT_EQ(*agent::not_said_response(fns[1]),
            R"({"content":")" + refusal + R"(","id":"b","name":"y","thought_signature":{"k":[1,{"n":null}]},"type":"FunctionCallResponse"})");
  EXPECT_EQ(*agent::not_said_response(fns[2]),
            R"({"content":")" + refusal + R"(","id":"","name":"","thought_signature":null,"type":"FunctionCallResponse"})");
  EXPECT_EQ(*agent::not_said_response(fns[3]),
            R"({"content":")" + refusal + R"(","id":"","name":"","type":"FunctionCallResponse"})");
  storage::SessionTurn t;
  for (const char* speaker : {"User", "user ", ""}) {
    t.speaker = speaker;
    EXPECT_EQ(agent::history_message(t)["role"], "assistant") << speaker;
  }
  t.speaker = "user";
  t.text = "";
  EXPECT_EQ(agent::history_message(t).dump(), R"({"content":"","role":"user","type":"History"})");
}

TEST(VoiceMessages, Splitters) {
  EXPECT_EQ(agent::lowercase_words("Don't stop-now, OK?"), (V{"don", "t", "stop", "now", "ok"}));
  EXPECT_EQ(agent::lowercase_words("Meet at 5pm_today"), (V{"meet", "at", "5pm", "today"}));
  EXPECT_EQ(agent::lowercase_words(" ,.;! "), V{});
  EXPECT_EQ(agent::lowercase_words("ÉCOLE Straße ΟΔΟΣ"), (V{"école", "straße", "οδος"}));
  struct Case {
    const char* text;
    V want;
  };
  const Case cases[] = {
      {"- Thanks for the quick reply", {"Thanks for the quick reply"}},
      {"- - Thanks for the quick reply", {"- Thanks for the quick reply"}},
      {"**Bold start of a line here**", {"Bold start of a line here**"}},
      {"\xE2\x80\xA2 A bullet line of text", {"A bullet line of text"}},
      {"[Draft reply to the client]", {}},
      {"[Draft] reply to the client", {"[Draft] reply to the client"}},
      {"Short line.\nShort lines.", {"Short lines."}},
      {"First long line here\r\nSecond long line here\r\n", {"First long line here", "Second long line here"}},
  };
  for (const auto& c : cases) EXPECT_EQ(your_voice::sample_lines(c.text), c.want) << c.text;
}

}  // namespace
