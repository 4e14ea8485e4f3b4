#include <gtest/gtest.h>

#include "core/log.h"
#include "core/query_terms.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "tools_fixture.h"

namespace {

using json = nlohmann::json;
using memory_tools::Caller;
using tools_test::ToolsTest;

constexpr const char* kNeedsQuery = "search_memory needs a query.";

TEST_F(ToolsTest, EveryCallIsAnsweredWithASentence) {
  person("p1", "Ann Lee");
  said("Ann's birthday is Oct 14");
  said("and Ann is a woman");
  struct Case {
    const char* name;
    json args;
    std::string want;
  };
  const std::string big(600 * 1024, 'x');
  std::string long_note = "Never call her before ten; ";
  while (text::char_count(long_note) < 2000) long_note += "send a written agenda the day before, and keep it short; ";
  long_note += "thank her after.";
  said("For Ann: " + long_note);
  const Case cases[] = {
      // Names match exactly, whole and with case.
      {"Search_memory", json::object(), "No tool called Search_memory."},
      {"search_memory ", json::object(), "No tool called search_memory ."},
      {"", json::object(), "No tool called ."},
      // A query of the wrong type, or arguments that are no object, read as missing.
      {"search_memory", {{"query", 5}}, kNeedsQuery},
      {"search_memory", json::array({1, 2}), kNeedsQuery},
      {"search_memory", json("{oops"), kNeedsQuery},
      {"search_memory", {{"query", "  "}}, kNeedsQuery},
      // A huge name is said back in its first 200 characters.
      {"lookup_person", {{"name", big}}, "Nimbo does not know anyone called " + big.substr(0, 200) + "\u2026."},
      // Day counts: clamped whole numbers, else the default.
      {"recent_activity", {{"days", 0}}, "No activity recorded in the last 1 day(s)."},
      {"recent_activity", {{"days", -3}}, "No activity recorded in the last 1 day(s)."},
      {"recent_activity", {{"days", 2.5}}, "No activity recorded in the last 1 day(s)."},
      {"recent_activity", {{"days", 2.0}}, "No activity recorded in the last 1 day(s)."},
      {"recent_activity", {{"days", "5"}}, "No activity recorded in the last 1 day(s)."},
      {"recent_activity", {{"days", nullptr}}, "No activity recorded in the last 1 day(s)."},
      {"recent_activity", json::parse(R"({"days":9223372036854775808})"), "No activity recorded in the last 1 day(s)."},
      {"recent_activity", {{"days", 400}}, "No activity recorded in the last 14 day(s)."},
      {"recent_activity", {{"days", 3}}, "No activity recorded in the last 3 day(s)."},
      // correct_memory: fact types lower-cased, canonical values, refusals before the lookup.
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "Birthday"}, {"new_value", "Oct 14"}},
       "Noted: Ann Lee's birthday is now 14 October. Earlier values are retired as of today."},
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "pronoun"}, {"new_value", "a woman"}},
       "Noted: Ann Lee's pronoun is now she. Earlier values are retired as of today."},
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "pronoun"}, {"new_value", "it"}},
       "it isn't he, she or they. Ask the user which."},
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "birthday"}, {"new_value", "31 February"}},
       "31 February is not a day and month Nimbo can keep -- say it like \"14 October\"."},
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "birthday"}, {"new_value", "sometime soon"}},
       "sometime soon is not a day and month Nimbo can keep -- say it like \"14 October\"."},
      {"correct_memory", {{"person", "Bob"}, {"fact_type", "role"}, {"new_value", "CTO"}},
       "Nimbo does not know anyone called Bob, so there is nothing to correct."},
      {"correct_memory", {{"person", "Bob"}, {"fact_type", "shoe_size"}, {"new_value", "9"}},
       "correct_memory needs a person and a fact type."},
      // A long standing instruction is kept whole.
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "note"}, {"new_value", long_note}},
       "Noted: Ann Lee's note is now " + long_note + ". Earlier values are retired as of today."},
      {"correct_memory", {{"person", "Ann Lee"}, {"fact_type", "role"}},
       "correct_memory needs either what is true now or which value is wrong."},
      // more_tools: the group is trimmed, then matched with case.
      {"more_tools", {{"group", " posts "}}, "Open now: search_x_posts, studio_skill, draft_x_post. Call the one you need."},
      {"more_tools", {{"group", "Posts"}}, "No group called \"Posts\". The groups are: make, agents, posts."},
      {"more_tools", json::object(), "No group called \"\". The groups are: make, agents, posts."},
      {"how_they_work", {{"query", "weekly review"}}, "Nimbo has not learned anything about how they do that yet."},
      // The agents need a sign-in to the back end.
      {"list_agents", json::object(), "The agents could not be read: Not signed in."},
      {"search_web", {{"query", "  "}}, "Say what to search for."},
      {"show_coding_setup", json::object(),
       "Could not open the coding steps just now. Say they are under Agents, Connect apps, Coding."},
      {"open_loops", json::object(), "Nothing is open."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump().substr(0, 80));
    EXPECT_EQ(run(c.name, c.args), c.want);
  }
  EXPECT_EQ(one("SELECT value FROM person_facts WHERE person_id = 'p1' AND fact_type = 'birthday'"), "14 October");
  EXPECT_EQ(one("SELECT value FROM person_facts WHERE person_id = 'p1' AND fact_type = 'pronoun'"), "she");
  EXPECT_EQ(one("SELECT value FROM person_facts WHERE person_id = 'p1' AND fact_type = 'note'"), long_note);
  EXPECT_EQ(one("SELECT COUNT(*) FROM usage_marks WHERE kind = 'memory_correction'"), "3");
}

// Another AI tool's query is cut before it is embedded, as a search
// question is: 80,000 characters reach the embeddings endpoint as at most
// the query bound's.
TEST_F(ToolsTest, ALongHowTheyWorkQueryIsCutBeforeItIsEmbedded) {
  server.set_fallback(testsupport::Reply::json(200, memory_test::vectors_reply({memory_test::vec(1)})));
  std::string query;
  while (query.size() < 80'000) query += "weekly review steps ";
  EXPECT_EQ(run("how_they_work", {{"query", query}}), "Nimbo has not learned anything about how they do that yet.");
  size_t embedded = 0;
  for (const auto& r : server.requests()) {
    if (r.target != "/v1/embeddings") continue;
    ++embedded;
    const json body = json::parse(r.body);
    for (const auto& input : body["input"])
      EXPECT_LE(input.get<std::string>().size(), memory_search::kQueryChars);
  }
  EXPECT_EQ(embedded, 1u);
}

TEST_F(ToolsTest, RecentNotesListWhatWasWrittenDownWithItsDayAndKind) {
  EXPECT_EQ(run("recent_notes", json::object()),
            "Nothing written down, no call cards and no meeting notes in the last 7 day(s).");
  EXPECT_EQ(run("recent_notes", {{"days", 500}}),
            "Nothing written down, no call cards and no meeting notes in the last 90 day(s).");
  const int64_t call = memory_test::kNow - 2 * 86'400'000LL;
  sql(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, ended_at, summary, participants) "
                  "VALUES ('m1', 'Zoom', 'Pricing', {}, {}, '{}', 'Ann\nBo')",
                  call, call + 1'800'000, std::string(400, 's')));
  sql(fmt::format("INSERT INTO nimbo_notes (id, title, body, origin, created_at) VALUES ('n1', 'Groceries', "
                  "'milk\neggs', 'spoken', {})",
                  memory_test::kNow - 60'000));
  EXPECT_EQ(run("recent_notes", json::object()),
            fmt::format("- {} [note] Groceries: milk eggs\n- {} [meeting] Pricing with Ann, Bo: {}",
                        storage::day_label(memory_test::kNow - 60'000), storage::day_label(call),
                        std::string(300, 's')));
  EXPECT_EQ(run("recent_notes", {{"days", 1}}),
            fmt::format("- {} [note] Groceries: milk eggs", storage::day_label(memory_test::kNow - 60'000)));
}

TEST_F(ToolsTest, OnlyTheUsersOwnRequestMayChangeThings) {
  person("p1", "Ann Lee");
  const json correction = {{"person", "Ann Lee"}, {"fact_type", "role"}, {"new_value", "CTO"}};
  // No recorded request yet: a model cannot correct the memory on its own.
  EXPECT_EQ(run("correct_memory", correction), consent::kRefusal);
  said("Ann is the CTO now");
  EXPECT_EQ(run("correct_memory", correction, Caller::Research),
            "correct_memory is not available here: only the user's own request may change things.");
  EXPECT_EQ(run("make_agent", {{"name", "x"}, {"brief", "y"}}, Caller::Research),
            "make_agent is not available here: only the user's own request may change things.");
  EXPECT_EQ(run("open_loops", json::object(), Caller::Relay), "Nothing is open.");
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_facts"), "0");
  EXPECT_EQ(run("correct_memory", correction), "Noted: Ann Lee's role is now CTO. Earlier values are retired as of today.");
}

TEST_F(ToolsTest, OpenLoopsListDeadlinesFirstAndOnlyOpenOnes) {
  auto add = [&](const char* d, std::optional<int64_t> due, std::optional<std::string> label, int64_t at) {
    storage::NewTask t;
    t.description = d;
    t.source_app_name = "Slack";
    t.source_snippet = d;
    t.confidence = "high";
    t.deadline_ts = due;
    t.deadline_label = label;
    t.at = at;
    return storage::insert_task_at(store, t);
  };
  auto snoozed = add("Snoozed thing", std::nullopt, std::nullopt, memory_test::kNow - 5);
  storage::snooze_task(store, snoozed.id, memory_test::kNow + memory_test::kDay);
  EXPECT_EQ(run("open_loops", json::object()), "Nothing is open.");
  auto plain = add("Send the deck", std::nullopt, std::string(), memory_test::kNow - 1);
  auto dated = add("Call the bank", memory_test::kNow + memory_test::kDay, std::string("Friday"), memory_test::kNow - 2);
  sql(fmt::format("UPDATE tasks SET contact = 'Ann' WHERE id = '{}'", dated.id));
  EXPECT_EQ(run("open_loops", json::object()),
            fmt::format("- [{}] Call the bank -- with Ann -- due Friday\n- [{}] Send the deck", dated.id, plain.id));
}

TEST_F(ToolsTest, ANameWithALineBreakKeepsTheLogToOneLine) {
  vlog::Capture log;
  EXPECT_EQ(run("bad\nname", json::object()), "No tool called bad\nname.");
  for (char c : log.text().substr(0, log.text().empty() ? 0 : log.text().size() - 1)) EXPECT_NE(c, '\n');
}

}  // namespace
