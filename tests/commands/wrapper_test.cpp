// The command wrapper: argument decoding and its rejection texts, one reply
// per call, where bodies run, and event names.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "app/headless_shell.h"
#include "commands/registry.h"
#include "core/fatal.h"

namespace {

using commands::arg;
using commands::Exec;
using commands::json;
using commands::Reply;

struct Proposal {
  static constexpr const char* record_name = "Proposal";
  std::string title;
  int64_t minutes = 0;
  std::optional<std::string> note;
  static Result<Proposal> read_record(const json& v) {
    commands::RecordReader r(v);
    Proposal p;
    p.title = TRY(r.field<std::string>("title"));
    p.minutes = TRY(r.field<int64_t>("minutes"));
    p.note = TRY(r.field<std::optional<std::string>>("note"));
    return p;
  }
};

struct Fixture : ::testing::Test {
  shell::HeadlessApp app;
  commands::Registry reg;

  Fixture() {
    reg.add(
        "set_thing", Exec::pool,
        [](std::string name, int64_t count, bool on, std::optional<double> ratio) {
          return json{{"name", name}, {"count", count}, {"on", on}, {"ratio", ratio ? json(*ratio) : json(nullptr)}};
        },
        arg<std::string>("appName"), arg<int64_t>("count"), arg<bool>("on"), arg<std::optional<double>>("ratio"));
    reg.add(
        "take_counts", Exec::pool,
        [](uint64_t seconds, std::optional<uint64_t> limit, uint32_t id) {
          return json{{"seconds", seconds}, {"limit", limit ? json(*limit) : json(nullptr)}, {"id", id}};
        },
        arg<uint64_t>("seconds"), arg<std::optional<uint64_t>>("limit"), arg<uint32_t>("id"));
    reg.add(
        "take_list", Exec::pool, [](std::vector<std::string> v) { return v.size(); },
        arg<std::vector<std::string>>("items"));
    reg.add(
        "take_record", Exec::pool, [](Proposal p) { return p.title + "/" + std::to_string(p.minutes); },
        arg<Proposal>("proposal"));
    reg.add(
        "needs_state", Exec::pool, [](std::shared_ptr<int>) { return 1; }, commands::state_param<int>("storage"));
    reg.add("no_args", Exec::pool, [](shell::App*) { return std::string("fine"); }, commands::app_param());
    reg.add("fails", Exec::pool, []() -> Result<int> { return fail("That didn't work."); });
    reg.add("nothing", Exec::main, [] {});
  }

  Reply call(const std::string& name, const std::string& args_text, bool bytes = false) {
    auto args = commands::parse_args(args_text);
    EXPECT_TRUE(args) << args_text;
    if (!args) return {};
    args->bytes_payload = bytes;
    std::promise<Reply> p;
    auto f = p.get_future();
    reg.invoke(app, commands::Call{name, std::move(*args), "main"}, [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }
};

TEST_F(Fixture, RejectionTextsMatchTheReaderWording) {
  struct Case {
    const char* name;
    const char* args;
    const char* reply;  // rejection text, or JSON of the result after "ok:"
  };
  const Case cases[] = {
      {"set_thing", R"({})",
       "invalid args `appName` for command `set_thing`: command set_thing missing required key appName"},
      {"set_thing", R"({"appName": null, "count": 1, "on": true})",
       "invalid args `appName` for command `set_thing`: invalid type: null, expected a string"},
      {"set_thing", R"({"appName": "a", "count": 3.5, "on": true})",
       "invalid args `count` for command `set_thing`: invalid type: floating point `3.5`, expected i64"},
      {"set_thing", R"({"appName": "a", "count": "3", "on": true})",
       "invalid args `count` for command `set_thing`: invalid type: string \"3\", expected i64"},
      {"set_thing", R"({"appName": "a", "count": 9223372036854775808, "on": true})",
       "invalid args `count` for command `set_thing`: invalid value: integer `9223372036854775808`, expected i64"},
      {"set_thing", R"({"appName": "a", "count": 100000000000000000000, "on": true})",
       "invalid args `count` for command `set_thing`: invalid type: floating point `100000000000000000000.0`, "
       "expected i64"},
      {"set_thing", R"({"appName": "a", "count": 1, "on": null})",
       "invalid args `on` for command `set_thing`: invalid type: null, expected a boolean"},
      {"set_thing", R"({"appName": "a", "count": 1, "on": 1})",
       "invalid args `on` for command `set_thing`: invalid type: integer `1`, expected a boolean"},
      {"set_thing", R"({"appName": "a", "count": 1, "on": true, "ratio": "x"})",
       "invalid args `ratio` for command `set_thing`: invalid type: string \"x\", expected f64"},
      // The first of two wrong arguments is the one reported.
      {"set_thing", R"({"appName": 5, "count": "x"})",
       "invalid args `appName` for command `set_thing`: invalid type: integer `5`, expected a string"},
      {"take_counts", R"({"seconds": -1, "id": 1})",
       "invalid args `seconds` for command `take_counts`: invalid value: integer `-1`, expected u64"},
      {"take_counts", R"({"seconds": 3.0, "id": 1})",
       "invalid args `seconds` for command `take_counts`: invalid type: floating point `3.0`, expected u64"},
      {"take_counts", R"({"seconds": null, "id": 1})",
       "invalid args `seconds` for command `take_counts`: invalid type: null, expected u64"},
      {"take_counts", R"({"seconds": 1, "limit": -2, "id": 1})",
       "invalid args `limit` for command `take_counts`: invalid value: integer `-2`, expected u64"},
      {"take_counts", R"({"seconds": 1, "limit": 2.5, "id": 1})",
       "invalid args `limit` for command `take_counts`: invalid type: floating point `2.5`, expected u64"},
      {"take_counts", R"({"seconds": 1, "id": 4294967296})",
       "invalid args `id` for command `take_counts`: invalid value: integer `4294967296`, expected u32"},
      {"take_counts", R"({"seconds": 1, "id": -1})",
       "invalid args `id` for command `take_counts`: invalid value: integer `-1`, expected u32"},
      {"take_counts", R"({"seconds": 1, "id": 0.5})",
       "invalid args `id` for command `take_counts`: invalid type: floating point `0.5`, expected u32"},
      {"take_counts", R"({"seconds": 1})",
       "invalid args `id` for command `take_counts`: command take_counts missing required key id"},
      {"take_list", R"({"items": ["a", 2]})",
       "invalid args `items` for command `take_list`: invalid type: integer `2`, expected a string"},
      {"take_list", R"({"items": {"a": 1}})",
       "invalid args `items` for command `take_list`: invalid type: map, expected a sequence"},
      {"take_record", R"({"proposal": [1]})",
       "invalid args `proposal` for command `take_record`: invalid type: sequence, expected struct Proposal"},
      {"take_record", R"({"proposal": {"title": "x"}})",
       "invalid args `proposal` for command `take_record`: missing field `minutes`"},
      {"take_record", R"({"proposal": {"title": "x", "minutes": 1, "title": "y"}})",
       "invalid args `proposal` for command `take_record`: duplicate field `title`"},
      {"needs_state", R"({})",
       "state not managed for field `storage` on command `needs_state`. You must call `.manage()` before using "
       "this command"},
      {"fails", R"({})", "That didn't work."},
      {"no_such_command", R"({})", "Command no_such_command not found"},
      {"Set_thing", R"({})", "Command Set_thing not found"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
    EXPECT_EQ(r.message(), c.reply) << c.args;
    // A rejection reaches the page as one JSON string.
    EXPECT_EQ(json::parse(r.text), json(c.reply));
  }
}

TEST_F(Fixture, AcceptedArgumentsAndReplies) {
  struct Case {
    const char* name;
    const char* args;
    const char* result;
  };
  const Case cases[] = {
      // Whole number 3, optional null = absent, extra keys ignored.
      {"set_thing", R"({"appName": "a", "count": 3, "on": false, "ratio": null, "extra": [1, 2]})",
       R"({"count":3,"name":"a","on":false,"ratio":null})"},
      {"set_thing", R"({"appName": "a", "count": -9223372036854775808, "on": true, "ratio": 3})",
       R"({"count":-9223372036854775808,"name":"a","on":true,"ratio":3.0})"},
      {"take_list", R"({"items": []})", "0"},
      {"take_counts", R"({"seconds": 18446744073709551615, "limit": null, "id": 4294967295})",
       R"({"id":4294967295,"limit":null,"seconds":18446744073709551615})"},
      {"take_counts", R"({"seconds": 0, "limit": 3, "id": 0})", R"({"id":0,"limit":3,"seconds":0})"},
      {"take_record", R"({"proposal": {"title": "x", "minutes": 5, "note": null, "other": 1}})", R"("x/5")"},
      // Only the handle: whatever arguments come are ignored.
      {"no_args", R"([1, 2, 3])", R"("fine")"},
      {"no_args", R"({"anything": {"a": 1, "a": 2}})", R"("fine")"},
      {"nothing", "", "null"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.name, c.args);
    ASSERT_TRUE(r.ok) << c.args << " -> " << r.text;
    EXPECT_EQ(json::parse(r.text), json::parse(c.result)) << c.args;
  }
}

TEST_F(Fixture, EachCommandKeepsWhatItReadsAndWhereItRuns) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const auto* thing = reg.find("set_thing");
  ASSERT_TRUE(thing);
  EXPECT_EQ(thing->signature.args, (Pairs{{"appName", "str"}, {"count", "int"}, {"on", "bool"}, {"ratio", "num?"}}));
  EXPECT_TRUE(thing->signature.takes.empty());
  EXPECT_EQ(reg.find("take_counts")->signature.args, (Pairs{{"seconds", "uint"}, {"limit", "uint?"}, {"id", "u32"}}));
  EXPECT_EQ(reg.find("take_list")->signature.args, (Pairs{{"items", "[str]"}}));
  EXPECT_EQ(reg.find("take_record")->signature.args, (Pairs{{"proposal", "Proposal"}}));
  EXPECT_EQ(reg.find("needs_state")->signature.takes, (Pairs{{"storage", "int"}}));
  EXPECT_EQ(reg.find("no_args")->signature.takes, (Pairs{{"app", "app"}}));
  EXPECT_EQ(reg.find("nothing")->exec, Exec::main);
}

TEST_F(Fixture, AResultThatCannotBeWrittenIsARejection) {
  // What a body returns when it passes on an unchecked lenient parse.
  const json unreadable(json::value_t::discarded);
  reg.add("unwritable", Exec::pool, [unreadable] { return json{{"items", json::array({1, unreadable})}}; });
  reg.add("unwritable_ordered", Exec::pool, []() -> Result<jsonx::ordered_json> {
    jsonx::ordered_json j;
    j["item"] = jsonx::ordered_json(jsonx::ordered_json::value_t::discarded);
    return j;
  });
  for (const char* name : {"unwritable", "unwritable_ordered"}) {
    Reply r = call(name, "{}");
    EXPECT_FALSE(r.ok) << name << " -> " << r.text;
    EXPECT_EQ(r.message(), "The result could not be written as JSON.") << name;
  }
}

TEST_F(Fixture, BytesPayloadIsRefusedOnlyWhereAnArgumentIsRead) {
  Reply r = call("set_thing", "", true);
  EXPECT_EQ(r.message(),
            "invalid args `appName` for command `set_thing`: command set_thing expected a value for key appName but "
            "the IPC call used a bytes payload");
  EXPECT_TRUE(call("no_args", "", true).ok);
}

TEST_F(Fixture, DuplicateTopLevelKeyOfADeclaredArgumentIsRefused) {
  Reply r = call("set_thing", R"({"appName": "a", "appName": "b", "count": 1, "on": true})");
  EXPECT_EQ(r.message(), "invalid args `appName` for command `set_thing`: duplicate field `appName`");
  // An undeclared key sent twice changes nothing.
  EXPECT_TRUE(call("set_thing", R"({"appName": "a", "count": 1, "on": true, "x": 1, "x": 2})").ok);
}

TEST(ArgsText, UnreadableArgumentsAreRefusedBeforeAnyCommand) {
  for (const char* bad : {"{", R"({"a": 1} x)", R"({"a": 1e400})"}) EXPECT_FALSE(commands::parse_args(bad)) << bad;
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_FALSE(commands::parse_args(deep));
}

// Every key given twice is noted with the place of its object. A long key
// holding many repeats must not make those notes cost far more than the text.
TEST(ArgsText, KeysGivenTwiceCostNoMoreThanTheirText) {
  const std::string outer(64 * 1024, 'o');
  std::string repeats = "{\"" + outer + "\":{";
  for (int i = 0; i < 20000; ++i) repeats += std::string(i ? "," : "") + "\"a\":0";
  repeats += "}}";
  auto once = commands::parse_args(repeats);
  ASSERT_TRUE(once) << once.error().substr(0, 200);
  EXPECT_EQ(once->duplicates.size(), 1u);

  std::string distinct = "{\"" + outer + "\":{";
  for (int i = 0; i < 2000; ++i) distinct += fmt::format("{}\"k{}\":0,\"k{}\":0", i ? "," : "", i, i);
  distinct += "}}";
  auto many = commands::parse_args(distinct);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "the arguments are not valid JSON: too many keys given twice");

  // A few keys given twice are still noted, each at its place.
  auto few = commands::parse_args(R"({"x":{"k":1,"k":2,"k":3},"k":1,"k":2})");
  ASSERT_TRUE(few);
  ASSERT_EQ(few->duplicates.size(), 2u);
  EXPECT_EQ(few->duplicates[0].path, std::vector<std::string>{"x"});
  EXPECT_EQ(few->duplicates[0].key, "k");
  EXPECT_TRUE(few->duplicates[1].path.empty());
}

TEST_F(Fixture, StateObjectsAreFoundOnceRegistered) {
  EXPECT_TRUE(app.registry().manage(std::make_shared<int>(7)));
  EXPECT_TRUE(call("needs_state", "{}").ok);
}

TEST_F(Fixture, EachCallGetsExactlyOneReplyEvenWhenABodyThrows) {
  reg.add("throws", Exec::pool, []() -> int { throw std::runtime_error("broken body"); });
  std::atomic<int> replies{0};
  std::promise<void> done;
  reg.invoke(app, commands::Call{"throws", {}, ""}, [&](Reply r) {
    EXPECT_EQ(r.message(), "broken body");
    if (++replies == 1) done.set_value();
  });
  done.get_future().wait();
  EXPECT_EQ(replies.load(), 1);
}

// Slow bodies on the blocking pool leave the worker pool free.
TEST_F(Fixture, SlowBodiesDoNotStarveTheWorkerPool) {
  std::promise<void> release_p;
  std::shared_future<void> release = release_p.get_future().share();
  reg.add("slow", Exec::blocking, [release] {
    release.wait();
    return 1;
  });
  std::atomic<int> slow_done{0};
  for (int i = 0; i < 30; ++i)
    reg.invoke(app, commands::Call{"slow", {}, ""}, [&](Reply) { ++slow_done; });
  EXPECT_TRUE(call("no_args", "{}").ok);
  EXPECT_EQ(slow_done.load(), 0);
  release_p.set_value();
  while (slow_done.load() < 30) std::this_thread::yield();
}

TEST(Events, NamesAreCheckedAndListenersHearThem) {
  shell::HeadlessApp app;
  std::vector<std::pair<std::string, std::string>> windows;
  app.set_event_sink([&](const std::string& e, const std::string& p) { windows.emplace_back(e, p); });
  json heard;
  app.listen("tasks-changed", [&](const json& p) { heard = p; });
  for (const char* good : {"tasks-changed", "a/b:c_d-1", "X"}) EXPECT_TRUE(app.emit(good, {{"n", 1}})) << good;
  EXPECT_EQ(heard, json({{"n", 1}}));
  for (const char* bad : {"", "tasks changed", "a.b", "ü", "a\"b", "x;alert(1)"}) EXPECT_FALSE(app.emit(bad)) << bad;
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0], std::make_pair(std::string("tasks-changed"), std::string(R"({"n":1})")));
}

TEST(StateRegistry, SecondRegistrationKeepsTheFirstOrStops) {
  shell::StateRegistry r;
  EXPECT_EQ(r.state<int>().error(), "state() called before manage() for int");
  EXPECT_TRUE(r.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(r.manage(std::make_shared<int>(2)));
  EXPECT_EQ(**r.state<int>(), 1);
  try {
    r.manage_once(std::make_shared<int>(3));
    FAIL() << "a second registration must stop the start";
  } catch (const vfatal::Fatal& e) {
    EXPECT_STREQ(e.what(), "state for type 'int' is already being managed");
  }
  EXPECT_EQ(**r.state<int>(), 1);
}

}  // namespace

namespace {

// While setup runs, a call that needs a shared object not registered yet
// waits for it and is answered; once setup has ended, the same call is
// refused at once with the wrapper's sentence.
TEST_F(Fixture, ACallDuringSetupWaitsForItsStateInsteadOfBeingRefused) {
  app.registry().setup_begins();
  auto args = commands::parse_args("{}");
  ASSERT_TRUE(args);
  std::promise<Reply> p;
  auto f = p.get_future();
  reg.invoke(app, commands::Call{"needs_state", std::move(*args), "main"}, [&p](Reply r) { p.set_value(std::move(r)); });
  // The call is parked, not refused: nothing is answered before the state exists.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  app.registry().manage(std::make_shared<int>(7));
  Reply r = f.get();
  EXPECT_TRUE(r.ok) << r.message();

  shell::HeadlessApp later;
  later.registry().setup_begins();
  later.registry().setup_ends();
  auto args2 = commands::parse_args("{}");
  std::promise<Reply> p2;
  auto f2 = p2.get_future();
  reg.invoke(later, commands::Call{"needs_state", std::move(*args2), "main"},
             [&p2](Reply r) { p2.set_value(std::move(r)); });
  Reply refused = f2.get();
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message().find("state not managed for field `storage`"), std::string::npos);
}

}  // namespace
