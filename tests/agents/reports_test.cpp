// The agent tools' lines for the model: the status report's blocks, the
// agent list's entries, and the cached chat turns they read from a real
// store.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/reports.h"
#include "app/headless_shell.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

using json = nlohmann::json;
using Lines = std::vector<std::string>;

json steps(int n, int without_what_from) {
  json a = json::array();
  for (int i = 1; i <= n; ++i) a.push_back(i >= without_what_from ? json{{"n", i}} : json{{"what", fmt::format("s{}", i)}});
  return a;
}
json results_with_newest_number() {
  json a = json::array();
  for (int i = 1; i <= 9; ++i) a.push_back(fmt::format("r{}", i));
  a.push_back(10);
  return a;
}
json checklist(int n) {
  const char* states[] = {"done", "blocked", "doing", "todo", "in progress", "to do"};
  json a = json::array();
  for (int i = 0; i < n; ++i) a.push_back({{"name", fmt::format("i{}", i)}, {"state", states[i % 6]}});
  return a;
}
json trace(int n) {
  json a = json::array();
  for (int i = 1; i <= n; ++i) a.push_back({{"n", i}, {"did", {"click"}}, {"changed", true}});
  return a;
}
agents::AgentTurn card_turn(const json& card, std::string at = "2025-03-04T09:15:30Z") {
  return {"agent", "here", std::move(at), card};
}

TEST(AgentReports, EachBlockWalksItsOwnLimitAndOrder) {
  struct Case {
    const char* what;
    std::function<Lines()> run;
    Lines want;
  };
  const Case cases[] = {
      {"seven steps whose two newest lack what: the fifth, fourth and third",
       [] { return agents::recent_steps(steps(7, 6)); }, {"s5", "s4", "s3"}},
      {"ten results whose newest is a number: seven lines, none older in its place",
       [] { return agents::result_lines(results_with_newest_number()); },
       {"- r9", "- r8", "- r7", "- r6", "- r5", "- r4", "- r3"}},
      {"a queue whose second entry has no goal keeps the positions",
       [] { return agents::queue_lines(json::array({{{"goal", "a"}}, {{"x", 1}}, {{"goal", "c"}}})); },
       {"1. a", "3. c"}},
      {"a card whose kind is Report is not a report card",
       [] {
         return agents::report_lines({card_turn({{"kind", "report"}, {"title", "Old"}, {"text", "o"}}),
                                      card_turn({{"kind", "Report"}, {"title", "New"}, {"text", "n"}})});
       },
       {"[2025-03-04 09:15] Old\no"}},
      {"the newest report lacks a title: only the second gives a block, no third is looked at",
       [] {
         return agents::report_lines({card_turn({{"kind", "report"}, {"title", "Third"}, {"text", "3"}}),
                                      card_turn({{"kind", "report"}, {"title", "Second"}, {"text", "2"}}),
                                      {"user", "thanks", "2025-03-05T10:00:00Z", std::nullopt},
                                      card_turn({{"kind", "report"}, {"text", "1"}})});
       },
       {"[2025-03-04 09:15] Second\n2"}},
      {"a job without a state counts towards the five",
       [] {
         json t = json::array({{{"title", "a"}, {"state", "done"}}, {{"title", "b"}}});
         for (int i = 0; i < 5; ++i) t.push_back({{"title", fmt::format("c{}", i)}, {"state", "failed"}});
         return agents::recent_jobs(t);
       },
       {"a (done)", "c0 (failed)", "c1 (failed)", "c2 (failed)"}},
      {"members of the wrong type are absent",
       [] {
         Lines out = agents::recent_steps(json{{"what", "x"}});
         for (auto& l : agents::queue_lines(json::array({{{"goal", 5}}, "goal"}))) out.push_back(l);
         return out;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.want);
  }
}

TEST(AgentReports, LongListsAreCutWhileTheCountsCoverEverything) {
  const json items = checklist(45);
  const Lines lines = agents::checklist_lines(items);
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "- i0: done");
  EXPECT_EQ(lines.back(), "- i39: todo");
  const auto counts = agents::checklist_counts(items);
  // 45 items over six states: "in progress" and "to do" are in no count.
  EXPECT_EQ(counts.done, 8u);
  EXPECT_EQ(counts.blocked, 8u);
  EXPECT_EQ(counts.doing, 8u);
  EXPECT_EQ(counts.todo, 7u);

  // The back end's trace and queue go into the model's context whole.
  const Lines t = agents::trace_lines(trace(1000));
  ASSERT_EQ(t.size(), 1000u);
  EXPECT_EQ(t.front(), "step 1: click => changed the page");
  EXPECT_EQ(t.back(), "step 1000: click => changed the page");
  json queue = json::array();
  for (int i = 1; i <= 300; ++i) queue.push_back({{"goal", fmt::format("g{}", i)}});
  const Lines q = agents::queue_lines(queue);
  ASSERT_EQ(q.size(), 300u);
  EXPECT_EQ(q.back(), "300. g300");
  EXPECT_EQ(agents::trace_lines(trace(3)).size(), 3u);

  json ten = json::array();
  for (int i = 1; i <= 10; ++i) ten.push_back(fmt::format("r{}", i));
  EXPECT_EQ(agents::result_lines(ten).size(), 8u);
  EXPECT_EQ(agents::result_lines(ten).front(), "- r10");
}

TEST(AgentReports, StepsItemsAndCardsReadOnlyMembersOfTheirType) {
  struct Case {
    json step;
    std::optional<std::string> want;
  };
  const Case traces[] = {
      {{{"n", 3}, {"did", {"click", 7, "type"}}, {"changed", false}}, "step 3: click + type => CHANGED NOTHING"},
      {{{"n", -1}, {"did", json::array()}}, std::nullopt},
      {{{"n", 0}, {"did", json::array()}}, "step 0:  => -"},
      {{{"n", 4.0}, {"did", {"scroll"}}, {"changed", "yes"}}, "step 4: scroll => -"},
      {{{"n", 9223372036854775807LL}, {"did", {"a"}}, {"changed", true}},
       "step 9223372036854775807: a => changed the page"},
      {{{"n", 18446744073709551615ULL}, {"did", {"a"}}}, std::nullopt},
      {{{"n", 9.3e18}, {"did", {"a"}}}, std::nullopt},
      {{{"n", 1.5}, {"did", {"a"}}}, std::nullopt},
      {{{"n", "1"}, {"did", {"a"}}}, std::nullopt},
      {{{"n", 1}, {"did", "a"}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : traces) {
    SCOPED_TRACE(c.step.dump());
    EXPECT_EQ(agents::trace_step(c.step), c.want);
  }

  const Case items[] = {
      {{{"name", "Book"}, {"state", "done"}, {"note", "sent"}}, "- Book: done (sent)"},
      {{{"name", "Book"}, {"state", "todo"}, {"note", ""}}, "- Book: todo"},
      {{{"name", "Book"}, {"state", "todo"}, {"note", 3}}, "- Book: todo"},
      {{{"name", "Book"}, {"state", nullptr}}, std::nullopt},
      {{{"state", "done"}}, std::nullopt},
  };
  for (const auto& c : items) {
    SCOPED_TRACE(c.step.dump());
    EXPECT_EQ(agents::checklist_item(c.step), c.want);
  }

  const json card = {{"kind", "report"}, {"title", "Flights"}, {"text", std::string(3000, 'x')}};
  auto block = agents::report_card(card_turn(card));
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, "[2025-03-04 09:15] Flights\n" + std::string(2500, 'x'));
  // A short time stays whole; one whose 17th byte is inside a character too.
  EXPECT_EQ(agents::report_card(card_turn(card, "Tue")).value().substr(0, 6), "[ ue] ");
  EXPECT_EQ(agents::report_card(card_turn(card, "2025-03-04T09:1é")).value().substr(0, 20), "[2025-03-04 09:1é] ");
  EXPECT_FALSE(agents::report_card(card_turn({{"kind", "report"}, {"title", 1}, {"text", "t"}})));
  EXPECT_FALSE(agents::report_card({"agent", "x", "2025", std::nullopt}));
}

class AgentEntries : public ::testing::Test {
 protected:
  void SetUp() override { agents::forget_app_for_tests(); }
  void TearDown() override { agents::forget_app_for_tests(); }
  void turns(const std::string& id, const json& list) { store.set_string_setting("agent_turns_" + id, list.dump()); }

  storage_test::TempDir dir;
  storage::Storage store = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  shell::HeadlessApp app;
};

TEST_F(AgentEntries, TheJobsGivenAreTheUsersOwnLongerRequestsNewestFirst) {
  json list = json::array({
      {{"role", "user"}, {"text", "find me three cheap flights"}, {"at", "2025-03-01T08:00:00Z"}},
      {{"role", "agent"}, {"text", "on it, looking at flights now"}, {"at", "2025-03-01T08:01:00Z"}},
      {{"role", "user"}, {"text", "thanks a lot"}, {"at", "2025-03-01T08:02:00Z"}},
      {{"role", "user"}, {"text", "FIND ME THREE\n cheap   flights"}, {"at", "2025-03-01T08:03:00Z"}},
      {{"role", "user"}, {"text", std::string(60, 'a') + " b c " + std::string(60, 'd')}, {"at", "x"}},
      {{"role", "user"}, {"text", "book the hotel near it"}, {"at", "x"}, {"card", nullptr}},
  });
  turns("a1", list);
  const agents::Agent agent{"a1", "Scout", "waiting", "Looks for travel deals", "Found two"};
  // Before start-up gives the handle nothing is read.
  EXPECT_EQ(agents::agent_entry(store, agent), "- Scout (waiting for the user): Looks for travel deals Last: Found two");

  agents::remember_app(app);
  const std::string long_job = std::string(60, 'a') + " b c " + std::string(45, 'd');
  EXPECT_EQ(agents::jobs_given(store, "a1"),
            (Lines{"book the hotel near it", long_job, "FIND ME THREE cheap flights"}));
  EXPECT_EQ(agents::agent_entry(store, agent),
            "- Scout (waiting for the user): Looks for travel deals Last: Found two\n"
            "  Jobs it has been given, newest first: book the hotel near it | " +
                long_job + " | FIND ME THREE cheap flights");

  // Five at most, newest first.
  json many = json::array();
  for (int i = 1; i <= 7; ++i) many.push_back({{"role", "user"}, {"text", fmt::format("please do job {} now", i)}});
  turns("a2", many);
  EXPECT_EQ(agents::jobs_given(store, "a2").size(), 5u);
  EXPECT_EQ(agents::jobs_given(store, "a2").front(), "please do job 7 now");
}

TEST_F(AgentEntries, CachedTurnsThatAreNotAListOfTurnsReadAsNone) {
  EXPECT_TRUE(agents::load_turns(store, "none").empty());
  for (const char* saved : {"not json", "{\"role\":\"user\"}", "[{\"role\":\"user\"}]", "[1]",
                            "[{\"role\":\"user\",\"text\":\"a\"},{\"role\":\"user\",\"text\":\"a\"},3]"}) {
    SCOPED_TRACE(saved);
    store.set_string_setting("agent_turns_bad", saved);
    EXPECT_TRUE(agents::load_turns(store, "bad").empty());
  }
  turns("ok", json::array({{{"role", "agent"}, {"text", "done"}, {"at", "2025-03-04T09:15:30Z"},
                            {"card", {{"kind", "report"}, {"title", "T"}, {"text", "body"}}}}}));
  const auto loaded = agents::load_turns(store, "ok");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(agents::report_lines(loaded), Lines{"[2025-03-04 09:15] T\nbody"});
}

TEST(AgentLine, StatesBriefAndLastLine) {
  struct Case {
    agents::Agent agent;
    std::string want;
  };
  const Case cases[] = {
      {{"1", "A", "working", "", "  \n"}, "- A (working)"},
      {{"1", "A", "paused", std::string(150, 'b'), "x"}, "- A (paused): " + std::string(140, 'b') + " Last: x"},
      {{"1", "A", "Working", "brief", ""}, "- A (idle): brief"},
      {{"1", "A", "", "", "done"}, "- A (idle) Last: done"},
  };
  for (const auto& c : cases) EXPECT_EQ(agents::agent_line(c.agent), c.want);
}

}  // namespace
