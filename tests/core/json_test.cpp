#include "core/json.h"
#include "core/decode.h"
#include "core/unfenced.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

using jsonx::json;

TEST(JsonStrict, AcceptsAndRejects) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
  } cases[] = {
      {"object", R"({"a":1,"b":[1,2,{"c":null}]})", true},
      {"scalar", "42", true},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
      {"same key at two depths", R"({"a":{"a":1}})", true},
      {"surrounding white space", " \n{\"a\":1}\t ", true},
      {"duplicate at top", R"({"a":1,"a":2})", false},
      {"duplicate nested in object", R"({"x":{"k":1,"y":2,"k":3}})", false},
      {"duplicate nested in array", R"([1,[{"k":1,"k":1}]])", false},
      {"duplicate after a nested object closes", R"({"k":{"z":1},"k":2})", false},
      {"number out of range", "1e400", false},
      {"number out of range nested", R"({"n":[-1e400]})", false},
      {"trailing garbage", R"({"a":1} x)", false},
      {"two values", "[1] [2]", false},
      {"truncated", R"({"a":)", false},
      {"empty", "", false},
      {"comment", "/*c*/ 1", false},
      {"ill-formed UTF-8 in string", "\"a\xFF\"", false},
      {"128 levels", std::string(128, '[') + std::string(128, ']'), true},
      {"129 levels", std::string(129, '[') + std::string(129, ']'), false},
      {"deep enough to overflow a stack", std::string(200000, '[') + std::string(200000, ']'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = jsonx::parse_strict(c.input);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? std::string() : r.error());
    EXPECT_EQ(jsonx::parse_strict_ordered(c.input).has_value(), c.ok);
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  auto dup = jsonx::parse_strict(R"({"x":{"k":1,"k":3}})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("\"k\""), std::string::npos);
}

// Text nested far past the limit is refused at the cost of its own length,
// not of a note for every bracket. Measured in a child process: its
// high-water mark starts at its size at the fork.
TEST(JsonStrict, TextNestedFarTooDeepCostsLittleMemory) {
  const std::string brackets(1 << 20, '[');
  struct Reader {
    const char* name;
    bool (*refuses)(const std::string&);
  } readers[] = {
      {"strict", [](const std::string& t) { return !jsonx::parse_strict(t); }},
      {"strict, keys in order", [](const std::string& t) { return !jsonx::parse_strict_ordered(t); }},
      {"one value", [](const std::string& t) { return !jsonx::parse_one(t); }},
      {"arguments", [](const std::string& t) { return !commands::parse_args(t); }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      const bool refused = r.refuses(brackets);
      getrusage(RUSAGE_SELF, &after);
      // 2: accepted; 3: refused but the peak grew by 32 MB or more.
      _exit(!refused ? 2 : after.ru_maxrss - before.ru_maxrss >= 32 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(JsonStrict, OrderedKeepsKeyOrder) {
  auto r = jsonx::parse_strict_ordered(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(jsonx::dump(*r), R"({"z":1,"a":{"y":2,"b":3}})");
  auto sorted = jsonx::parse_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(jsonx::dump(*sorted), R"({"a":2,"z":1})");
}

TEST(JsonLenient, ReadsModelReplies) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<json> want;
  } cases[] = {
      {"plain", R"({"ok":true})", json{{"ok", true}}},
      {"plain with white space", "\n  [1,2]\n", json{1, 2}},
      {"plain scalar", "true", json(true)},
      {"json fence", "Here you go:\n```json\n{\"ok\": false}\n```\nDone.", json{{"ok", false}}},
      {"bare fence", "```\n[\"a\"]\n```", json{"a"}},
      {"fence with upper-case tag", "```JSON\n{\"n\":1}```", json{{"n", 1}}},
      {"fence on one line", "```{\"n\":2}```", json{{"n", 2}}},
      {"first fence not JSON", "```python\nprint(1)\n```\n```json\n{\"n\":3}\n```", json{{"n", 3}}},
      {"prose wrapped object", "Sure! The answer is {\"answer\": \"yes\"} as asked.", json{{"answer", "yes"}}},
      {"prose wrapped array", "Items: [1, 2, 3]. That is all.", json{1, 2, 3}},
      {"braces inside strings", R"(Result: {"text": "a } and ] and \" {", "n": 1} end)",
       json{{"text", "a } and ] and \" {"}, {"n", 1}}},
      {"bracketed prose before the JSON", "[note] see {\"a\": 1}", json{{"a", 1}}},
      {"JSON inside bracketed prose", "(see [this: {\"a\": 2}])", json{{"a", 2}}},
      {"mismatched brackets before", "oops ] { ] {\"a\": 3}", json{{"a", 3}}},
      {"unclosed then valid", "{ broken [1]", json{1}},
      {"nothing found", "I cannot answer that.", std::nullopt},
      {"empty", "", std::nullopt},
      {"only broken JSON", "{\"a\": }", std::nullopt},
      {"unterminated fence", "```json\n{\"a\":", std::nullopt},
      {"out of range number", "{\"n\": 1e400}", std::nullopt},
      {"ill-formed UTF-8 around", "\xFF\xFE {\"a\":\"b\"} \xC3", json{{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = jsonx::parse_lenient(c.reply);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(JsonLenient, DeepOrHugeRepliesStayBounded) {
  // Far too deep to hold as a value, with a small object inside.
  std::string deep = std::string(300000, '[') + "{\"a\":1}" + std::string(300000, ']');
  auto got = jsonx::parse_lenient("x " + deep);
  ASSERT_TRUE(got);
  EXPECT_LT(jsonx::dump(*got).size(), 1000u);
  // Many openers that never close.
  EXPECT_FALSE(jsonx::parse_lenient(std::string(300000, '{')).has_value());
}

// Where text was asked for, a reply holding none is no answer, whatever
// form the emptiness takes; text that merely holds braces is text.
TEST(ModelAnswerText, EmptyOrJsonRepliesAreNoAnswer) {
  struct Case {
    const char* reply;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"  \n ", std::nullopt},
      {"{}", std::nullopt},
      {" { } ", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"  \"", std::nullopt},
      {R"({"title": "Fixing the parser"})", std::nullopt},
      {"```json\n{}\n```", std::nullopt},
      {"```\n```", std::nullopt},
      {"\"Fixing the parser\"", "Fixing the parser"},
      {"  Fixing the parser \n", "Fixing the parser"},
      {"Use {} as the placeholder.", "Use {} as the placeholder."},
      {"{} is empty", "{} is empty"},
      {"42", "42"},
      // A code block with something in it may be what was asked for.
      {"```json\n{\"a\": 1}\n```", "```json\n{\"a\": 1}\n```"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonx::answer_text(c.reply), c.want) << c.reply;
}

TEST(JsonDump, CompactAndNeverThrows) {
  json j = {{"s", std::string("a\xFF" "b")}, {"n", 1.5}, {"u", "é"}};
  std::string out;
  EXPECT_NO_THROW(out = jsonx::dump(j));
  EXPECT_EQ(out, "{\"n\":1.5,\"s\":\"a\xEF\xBF\xBD" "b\",\"u\":\"é\"}");
  jsonx::ordered_json o;
  o["z"] = std::string("\xC3");
  o["a"] = nullptr;
  EXPECT_EQ(jsonx::dump(o), "{\"z\":\"\xEF\xBF\xBD\",\"a\":null}");
}

TEST(JsonDump, CheckedWritingFailsInsteadOfWritingSomethingElse) {
  const json discarded(json::value_t::discarded);
  struct Case {
    const char* name;
    json value;
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {"object", {{"a", {1, 2}}, {"b", nullptr}}, R"({"a":[1,2],"b":null})"},
      {"ill-formed UTF-8 is replaced, not refused", std::string("x\xFF"), "\"x\xEF\xBF\xBD\""},
      {"discarded", discarded, nullptr},
      {"discarded in an array", json::array({1, discarded}), nullptr},
      {"discarded deep in an object", {{"a", {{"b", json::array({discarded})}}}}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = jsonx::dump_checked(c.value);
    if (c.text) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.text) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error(), "The result could not be written as JSON.") << c.name;
    }
  }
  jsonx::ordered_json o;
  o["z"] = 1;
  o["a"] = jsonx::ordered_json(jsonx::ordered_json::value_t::discarded);
  EXPECT_FALSE(jsonx::dump_checked(o));
  o["a"] = 2;
  EXPECT_EQ(jsonx::dump_checked(o).value_or(""), R"({"z":1,"a":2})");
}

}  // namespace
