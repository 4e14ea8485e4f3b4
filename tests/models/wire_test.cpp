// Model choice per purpose, request bodies, reply reading and dash cleaning.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.h"
#include "models/backend.h"
#include "models/openai.h"

using openai::json;

TEST(ModelChoice, Table) {
  unsetenv("NIMBO_ECONOMY");
  backend::reset_for_tests();
  struct Case {
    const char* purpose;
    const char* model;
  } cases[] = {
      {"look_scene", "gpt-6-sol"}, {"briefing", "gpt-6-luna"}, {"Briefing", "gpt-5.6-terra"},
      {"commitments", "gpt-5.6-terra"}, {"ask", "gpt-5.6-terra"}, {"", "gpt-5.6-terra"},
      {"route", "gpt-5-nano"}, {"eval", "gpt-5.6-terra"}, {"talk_addressee", "gpt-5.6-terra"},
      {"journal", "gpt-5.6-terra"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai::model_for(c.purpose), c.model) << c.purpose;
  EXPECT_EQ(openai::timeout_for("briefing"), 180);
  EXPECT_EQ(openai::timeout_for("type_check"), 10);
  EXPECT_EQ(openai::timeout_for("screen_read"), 45);
  EXPECT_FALSE(openai::reasoning_effort_for("briefing"));
  EXPECT_EQ(openai::reasoning_effort_for("dictation"), "none");
  EXPECT_EQ(openai::reasoning_effort_for("route"), "minimal");
  // An own model without active own keys leaves the table in charge.
  backend::set_own_openai_key(std::string("sk"));
  backend::set_own_model(std::string("my-model"));
  backend::set_prefer_relay(true);
  EXPECT_EQ(openai::model_for("briefing"), "gpt-6-luna");
  backend::reset_for_tests();
}

TEST(ModelChoice, EconomyShift) {
  // Whatever an earlier test read, this one starts from a first reading.
  openai::reset_economy_for_tests();
  setenv("NIMBO_ECONOMY", "1", 1);
  struct Case {
    const char* purpose;
    const char* model;
  } cases[] = {
      {"look_scene", "gpt-6-sol"}, {"briefing", "gpt-5-nano"}, {"ask", "gpt-6-luna"},
      {"prep_research_plan", "gpt-6-luna"}, {"eval", "gpt-5-nano"}, {"review", "gpt-5-nano"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai::model_for(c.purpose), c.model) << c.purpose;
  // Read once: a later change has no effect.
  unsetenv("NIMBO_ECONOMY");
  EXPECT_TRUE(openai::economy());
  openai::reset_economy_for_tests();
}

TEST(ModelChoice, EconomyNeedsExactlyOne) {
  openai::reset_economy_for_tests();
  setenv("NIMBO_ECONOMY", "true", 1);
  EXPECT_FALSE(openai::economy());
  unsetenv("NIMBO_ECONOMY");
  openai::reset_economy_for_tests();
}

TEST(Wire, TemperatureRule) {
  EXPECT_FALSE(openai::temperature_for("gpt-5-nano"));
  EXPECT_FALSE(openai::temperature_for("gpt-6-luna"));
  EXPECT_EQ(openai::temperature_for("gpt-4o-mini"), 0.0f);
  EXPECT_EQ(openai::temperature_for("o3"), 0.0f);
  EXPECT_EQ(openai::temperature_for("gpt-"), 0.0f);
}

TEST(Wire, StreamedBodyIsKeyOrdered) {
  openai::ToolsRequest r;
  r.model = "gpt-4o";
  r.messages = {json{{"role", "user"}, {"content", "hi"}}};
  r.tools = {};
  r.prompt_cache_key = "ask";
  r.temperature = 0.0f;
  r.reasoning_effort = "none";
  auto body = openai::chat_body(r);
  ASSERT_TRUE(body);
  (*body)["stream"] = true;
  (*body)["stream_options"] = json{{"include_usage", true}};
  EXPECT_EQ(jsonx::dump(*body),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o","prompt_cache_key":"ask",)"
            R"("reasoning_effort":"none","stream":true,"stream_options":{"include_usage":true},)"
            R"("temperature":0.0,"tools":[]})");
  // Written directly: record order.
  EXPECT_EQ(openai::write_body(r),
            R"({"model":"gpt-4o","messages":[{"content":"hi","role":"user"}],"tools":[],)"
            R"("prompt_cache_key":"ask","temperature":0.0,"reasoning_effort":"none"})");
  r.reasoning_effort.reset();
  r.temperature.reset();
  body = openai::chat_body(r);
  (*body)["stream"] = true;
  auto text = jsonx::dump(*body);
  EXPECT_NE(text.find(R"("prompt_cache_key":"ask","stream":true)"), std::string::npos) << text;
}

TEST(Wire, ToolCallEchoKeepsArgumentsByteForByte) {
  EXPECT_EQ(jsonx::dump(openai::tool_call_value("c1", "search", "{not json")),
            R"({"function":{"arguments":"{not json","name":"search"},"id":"c1","type":"function"})");
}

TEST(Wire, ReadingReplies) {
  auto two_calls = openai::read_chat_response(
      R"({"choices":[{"message":{"content":null,"tool_calls":[)"
      R"({"id":"a","type":"function","function":{"name":"f","arguments":"{}"}},)"
      R"({"id":"b","function":{"name":"g","arguments":"[1]"}}]}}],"usage":{"prompt_tokens":3,"completion_tokens":4}})");
  ASSERT_TRUE(two_calls) << two_calls.error();
  EXPECT_FALSE(two_calls->choices[0].message.content);
  ASSERT_EQ(two_calls->choices[0].message.tool_calls->size(), 2u);
  EXPECT_EQ((*two_calls->choices[0].message.tool_calls)[1].function.arguments, "[1]");
  EXPECT_FALSE(two_calls->usage->prompt_tokens_details);

  struct Case {
    const char* body;
    const char* error;
  } errors[] = {
      {R"({"model":"m"})", "missing field `choices`"},
      {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":""}}]}}]})",
       "missing field `id`"},
      {R"({"choices":[],"choices":[]})", "duplicate field `choices`"},
      {R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":1}})", "missing field `completion_tokens`"},
      {R"({"choices":"x"})", "invalid type: string, expected a sequence"},
      {R"({"choices":[{"message":{"content":5}}]})", "invalid type: number, expected a string"},
  };
  for (const auto& c : errors) {
    auto r = openai::read_chat_response(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  auto value = openai::read_chat_response_value(json::parse(R"({"choices":[{"message":{"content":"x"}}]})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->choices[0].message.content, "x");
}

TEST(Wire, ConversationLines) {
  std::vector<json> messages = {
      json{{"role", "system"}, {"content", "secret prompt"}},
      json{{"role", "user"}, {"content", "q"}},
      json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array({1})}},
      json{{"content", json{{"a", 1}}}},
  };
  auto lines = openai::conversation_lines(messages);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].second, "[1]");
  EXPECT_EQ(lines[3].first, "message");
  EXPECT_EQ(lines[3].second, R"({"a":1})");
}

TEST(PlainDashes, Rules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"no dashes here \t ", "no dashes here \t "},
      {"10\u201312", "10-12"},
      {"10\u201412", "10, 12"},
      {"10 \u2013 12", "10, 12"},
      {"word \u2014 word", "word, word"},
      {"word\u2014word", "word, word"},
      {"a,\u2014b", "a, b"},
      {"a, \u2014 b", "a,, b"},
      {"(\u2014b", "( b"},
      {"\u2014  start", "start"},
      {"end  \u2014  ", "end"},
      {"end.\u2014", "end. "},
      {"line\n\u2014 next", "line\n, next"},
      {"a\u2014b\u2014c", "a, b, c"},
      {"x \u2012 y \u2015 z", "x \u2012 y \u2015 z"},
  };
  for (const auto& c : cases) EXPECT_EQ(openai::plain_dashes(c.in), c.out) << c.in;
}
