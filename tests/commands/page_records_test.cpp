// Records a page sends back as one argument, read the way the command
// wrapper reads them: both forms, the exact refusals, and the written
// proposal read back unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/task_help.h"
#include "commands/onboarding.h"
#include "core/decode.h"
#include "loops/checkin.h"
#include "review/dream.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What a record read as, written back in its key order for comparison.
ordered_json written(const checkin::Proposal& p) { return checkin::to_json(p); }
ordered_json written(const checkin::NewLoop& n) {
  checkin::Proposal p;
  p.new_items = {n};
  return written(p)["new"][0];
}
ordered_json written(const task_help::Suggestion& s) { return {s.text, s.body, s.why}; }
ordered_json written(const dream::DreamSettings& s) { return dream::to_json(s); }
ordered_json written(const commands::AboutYou& a) { return {a.name, a.work, a.days, a.style, a.help, a.more}; }

// The value under "v" read as `T` through the wrapper's reader: the record
// written back, or the reader's message.
template <class T>
std::string read_as(const std::string& value) {
  auto args = commands::parse_args(R"({"v": )" + value + "}");
  if (!args) return "unparsed: " + args.error();
  auto got = commands::read_arg<T>(*args, "cmd", "v");
  if (!got) {
    const std::string prefix = "invalid args `v` for command `cmd`: ";
    return got.error().starts_with(prefix) ? got.error().substr(prefix.size()) : "unprefixed: " + got.error();
  }
  return "ok " + written(*got).dump();
}

const std::map<std::string, std::function<std::string(const std::string&)>> kReaders = {
    {"Proposal", read_as<checkin::Proposal>},
    {"NewLoop", read_as<checkin::NewLoop>},
    {"Suggestion", read_as<task_help::Suggestion>},
    {"DreamSettings", read_as<dream::DreamSettings>},
    {"AboutYou", read_as<commands::AboutYou>},
};

constexpr const char* kBare =
    R"(ok {"outcome":"happened","moved_to":null,"moved_ts":null,"done":[],"new":[],"offer":null,)"
    R"("offer_label":null,"offer_id":null,"ask":null})";

TEST(PageRecords, EachFormReadsOrFailsWithTheReadersWords) {
  struct Case {
    const char* record;
    std::string value;
    std::string result;  // "ok " + the record written back, or the message
  };
  const std::string kinds = R"({"code": true, "docs": false, "replies": true, "research": false})";
  const Case cases[] = {
      {"Proposal", R"({"outcome":"happened","done":[],"new":[]})", kBare},
      {"Proposal", R"({"outcome":"happened","done":[],"new":[],"moved_ts":null,"shown":{"a":1,"a":2}})", kBare},
      {"Proposal", R"(["happened", null, null, [], [], null, null, null, null])", kBare},
      {"Proposal", R"({"outcome":"happened","done":[]})", "missing field `new`"},
      // Missing fields are named in field order.
      {"Proposal", R"({"new":[]})", "missing field `outcome`"},
      {"Proposal", R"({"outcome":"moved","moved_ts":1.5e12,"done":[],"new":[]})",
       "invalid type: floating point `1500000000000.0`, expected i64"},
      {"Proposal", R"({"outcome":"moved","moved_ts":9223372036854775808,"done":[],"new":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"Proposal", R"({"outcome":"happened","outcome":"off","done":[],"new":[]})", "duplicate field `outcome`"},
      {"Proposal", R"({"outcome":"off","done":[{"task_id":"a","task_id":"b","description":"d","quote":"q"}],"new":[]})",
       "duplicate field `task_id`"},
      {"Proposal", R"({"outcome":"off","done":[["a","d"]],"new":[]})",
       "invalid length 2, expected struct DoneOther with 3 elements"},
      {"Proposal", R"({"outcome":"off","done":{},"new":[]})", "invalid type: map, expected a sequence"},
      {"Proposal", R"(["happened", null, null, [], [], null, null, null])",
       "invalid length 8, expected struct Proposal with 9 elements"},
      {"Proposal", R"(["happened", null, null, [], [], null, null, null, null, null])",
       "invalid length 10, expected fewer elements in array"},
      {"Proposal", "null", "invalid type: null, expected struct Proposal"},
      {"Proposal", R"("happened")", "invalid type: string \"happened\", expected struct Proposal"},
      {"NewLoop", R"(["Send the deck", "mine", null, null, "I'll send the deck"])",
       R"(ok {"text":"Send the deck","whose":"mine","due":null,"due_ts":null,"quote":"I'll send the deck"})"},
      {"NewLoop", R"({"text":"Send the deck","whose":"mine","quote":"I'll send the deck","due_ts":5})",
       R"(ok {"text":"Send the deck","whose":"mine","due":null,"due_ts":5,"quote":"I'll send the deck"})"},
      {"NewLoop", R"(["Send the deck", "mine", null, null])",
       "invalid length 4, expected struct NewLoop with 5 elements"},
      {"NewLoop", R"({"text":"Send","whose":"mine","quote":7})",
       "invalid type: integer `7`, expected a string"},
      {"Suggestion", R"({"text":"Call Ann","why":"she asked"})", R"(ok ["Call Ann","","she asked"])"},
      {"Suggestion", R"({"text":"Call Ann","body":null,"why":"she asked"})",
       "invalid type: null, expected a string"},
      {"Suggestion", R"(["Call Ann", "today"])", "invalid length 2, expected struct Suggestion with 3 elements"},
      {"Suggestion", R"({"text":"Call Ann"})", "missing field `why`"},
      {"DreamSettings", R"({"enabled":true,"kinds":)" + kinds + R"(,"when":"idle","max":5})",
       R"(ok {"enabled":true,"kinds":{"code":true,"docs":false,"replies":true,"research":false,"video":true},)"
       R"("when":"idle","max":5})"},
      {"DreamSettings", R"([false, [true, true, true, true, false], "any", 4294967295])",
       R"(ok {"enabled":false,"kinds":{"code":true,"docs":true,"replies":true,"research":true,"video":false},)"
       R"("when":"any","max":4294967295})"},
      {"DreamSettings", R"({"enabled":true,"kinds":)" + kinds + R"(,"when":"idle","max":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"DreamSettings", R"({"enabled":true,"kinds":)" + kinds + R"(,"when":"idle","max":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"DreamSettings", R"({"enabled":true,"kinds":)" + kinds + R"(,"when":"idle","max":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {"DreamSettings", R"({"enabled":true,"kinds":[true, true, true],"when":"idle","max":1})",
       "invalid length 3, expected struct Kinds with 5 elements"},
      {"DreamSettings", R"([true, [true, true, true, true], "idle"])",
       "invalid length 3, expected struct DreamSettings with 4 elements"},
      {"AboutYou", R"(["Ana"])", R"(ok ["Ana","","","",[],""])"},
      {"AboutYou", R"({"name":"Ana","name":"Bo"})", "duplicate field `name`"},
      {"AboutYou", R"({"other":{"x":1,"x":2},"name":"Ana"})", R"(ok ["Ana","","","",[],""])"},
  };
  for (const auto& c : cases) EXPECT_EQ(kReaders.at(c.record)(c.value), c.result) << c.record << " " << c.value;
}

TEST(PageRecords, AWrittenProposalReadsBackAsItWas) {
  checkin::Proposal p;
  p.outcome = "moved";
  p.moved_to = "thursday 09:00";
  p.moved_ts = 1'700'000'000'000;
  p.done = {{"t1", "Send the deck", "sent it"}};
  p.new_items = {{"Book a room", "theirs", "tomorrow", std::nullopt, "she'll book it"}};
  p.offer_id = "o1";
  const std::string text = checkin::to_json(p).dump();
  EXPECT_EQ(read_as<checkin::Proposal>(text), "ok " + text);
  // Every key is written, absent ones as null.
  EXPECT_EQ(json::parse(text).size(), 9u);
  EXPECT_EQ(json::parse(text)["ask"], nullptr);
}

}  // namespace
