// Similar-loop guards, the duplicate pass with its cached verdicts, loop
// sources, review signals and statuses settled by closed loops.
#include "core/log.h"
#include "storage/loops/loops.h"
#include "tasks_fixture.h"

namespace {

using namespace tasks_test;
using GuardsTest = LoopStoreTest;

TEST(DescriptionsSimilarTest, OverlapOfTheSmallerSetDecides) {
  struct Case {
    const char* a;
    const char* b;
    bool similar;
  };
  const Case cases[] = {
      {"Call John", "call John about the contract tomorrow", true},  // 2/2
      {"Call John", "Email John", false},                            // 1/2
      {"send budget draft today", "send budget draft tomorrow", true},  // 3/4 = 0.75
      {"send budget draft", "send budget memo", false},                 // 2/3
      {"to the a I", "to the a I", false},                              // no content words
      {"Ünïcode Straße", "ÜNÏCODE straße!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(storage::descriptions_similar(c.a, c.b), c.similar);
    EXPECT_EQ(storage::descriptions_similar(c.b, c.a), c.similar);
  }
}

TEST_F(GuardsTest, GuardsLookAtTheRightLoops) {
  add("open", "Call John about the contract");
  add("old-done", "Send the budget draft", "status = 'done', completed_by = 'auto'", 10);
  add("manual", "Book the flights", "status = 'done', completed_by = 'manual'", 10);
  add("dismissed", "Water the plants", "status = 'dismissed'");
  EXPECT_TRUE(storage::has_similar_open_task(s, "call john"));
  EXPECT_FALSE(storage::has_similar_open_task(s, "water the plants"));
  EXPECT_TRUE(storage::has_recent_similar_task(s, "send budget draft", 10));
  EXPECT_FALSE(storage::has_recent_similar_task(s, "send budget draft", 11));
  EXPECT_TRUE(storage::has_manually_closed_similar_task(s, "book flights"));
  EXPECT_FALSE(storage::has_manually_closed_similar_task(s, "send the budget draft"));
}

// A model stand-in that answers from a table and counts questions.
struct Model {
  int calls = 0;
  Result<std::string> answer = std::string(R"({"same": true})");
  storage::SameCommitmentAsk fn() {
    return [this](std::string_view, std::optional<std::string_view>, std::string_view,
                  std::optional<std::string_view>) -> Result<std::string> {
      ++calls;
      return answer;
    };
  }
};

TEST_F(GuardsTest, DuplicatePassKeepsTheOlderAndLeavesMeetingsAndReopenedLoopsAlone) {
  add("old", "Send Ann the budget draft", "", 1, "Slack", "Ann");
  add("newer", "Budget draft to Ann", "", 2, "Mail", "Re: budget");  // other app, same words
  add("m1", "Weekly sync with Ann", "kind = 'meeting'", 3);
  add("m2", "Weekly sync with Ann", "kind = 'meeting'", 4);
  add("reopened", "Send Ann the budget draft", fmt::format("reopened_at = {}", kNow), 5);
  add("after", "Send the budget draft to Ann", "", 6, "Slack", "Ann");
  add("meeting-then-task", "Weekly sync with Ann", "", 7);
  Model m;
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 2);
  EXPECT_EQ(status("old"), "open");
  EXPECT_EQ(status("newer"), "dismissed");
  EXPECT_EQ(status("after"), "dismissed");
  EXPECT_EQ(status("m1"), "open");
  EXPECT_EQ(status("m2"), "open");
  EXPECT_EQ(status("reopened"), "open");
  EXPECT_EQ(status("meeting-then-task"), "open");
  EXPECT_EQ(m.calls, 0);
  EXPECT_EQ(one("SELECT count(*) FROM world_events"), "0");
}

TEST_F(GuardsTest, SameQuoteAcrossThreadsOfOneApp) {
  add("a", "Reply to Ann", "kind = 'reply'", 1, "Slack", "Ann", "[10:02] Can you send me the signed lease today?");
  add("b", "Reply to Ann K", "kind = 'reply'", 2, "Slack", "general", "can you send me the SIGNED lease today");
  add("c", "Reply to Ann", "kind = 'reply'", 3, "Mail", "Ann", "can you send me the signed lease today");
  vlog::Capture cap;
  Model m;
  m.answer = std::string(R"({"same": false})");
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 2);  // b by quote; c by its words, whatever the app
  EXPECT_EQ(status("a"), "open");
  EXPECT_NE(cap.text().find("[tasks] dedupe: "), std::string::npos);
}

TEST_F(GuardsTest, ModelVerdictsAreCachedOnlyWhenTheAnswerParsed) {
  // Same thread, words too different for the word test: only the model can tell.
  add("old", "Sit together with him in the morning", "", 1, "WhatsApp", "Ravi");
  add("new", "Kal subah uske saath baithna hai", "", 2, "WhatsApp", "Ravi");
  Model m;
  m.answer = Unexpected(std::string("no reasoning backend: no OpenAI key is configured"));
  {
    vlog::Capture cap;
    EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 0);
    EXPECT_NE(cap.text().find("[tasks] commitment-merge: model call failed: no reasoning backend"), std::string::npos);
    EXPECT_NE(cap.text().find("[tasks] dedupe: 1 pair(s) asked, 0 answered from cache"), std::string::npos);
  }
  EXPECT_EQ(one("SELECT count(*) FROM merge_verdicts"), "0");
  m.answer = std::string("not json at all");
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 0);
  EXPECT_EQ(one("SELECT count(*) FROM merge_verdicts"), "0");

  m.answer = std::string(R"( {"same": false} )");
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 0);
  EXPECT_EQ(one("SELECT same, prompt_version FROM merge_verdicts"), "0|v1");
  EXPECT_EQ(m.calls, 3);
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 0);
  EXPECT_EQ(m.calls, 3);  // answered from the cache

  // Edited text is a new question.
  exec("UPDATE tasks SET description = 'Kal subah Ravi ke saath baithna' WHERE id = 'new'");
  m.answer = std::string(R"({"same": true})");
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 1);
  EXPECT_EQ(m.calls, 4);
  EXPECT_EQ(status("new"), "dismissed");
}

TEST_F(GuardsTest, DismissalsOfOnePassLandTogetherOrNotAtAll) {
  add("old", "Send Ann the budget draft", "", 1);
  add("dup1", "Send the budget draft to Ann", "", 2);
  add("dup2", "Budget draft for Ann, send", "", 3);
  exec("CREATE TRIGGER no_dup2 BEFORE UPDATE OF status ON tasks WHEN old.id = 'dup2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Model m;
  EXPECT_THROW(storage::dedupe_open_tasks(s, m.fn()), storage::StorageError);
  EXPECT_EQ(status("dup1"), "open");
  exec("DROP TRIGGER no_dup2");
  EXPECT_EQ(storage::dedupe_open_tasks(s, m.fn()), 2);
}

TEST(LoopTextTest, WordsAndCuts) {
  EXPECT_EQ(storage::content_words("Please SEND Ann's (final) deck, asap!! a x 42"),
            (std::set<std::string>{"send", "ann's", "final", "deck", "42"}));
  EXPECT_EQ(storage::truncate_chars(" abc ", 2), "ab\u2026");
  EXPECT_EQ(storage::truncate_chars(" abc ", 3), "abc");
  EXPECT_EQ(storage::truncate_chars("ééé", 2), "éé\u2026");
  EXPECT_EQ(storage::strip_punctuation("a-b, c!"), "ab c");
}

TEST_F(GuardsTest, PairKeyIsOrderFreeAndTheQuestionIsWordedExactly) {
  auto k1 = storage::merge_pair_key("a", " s1 ", "b", "s2");
  EXPECT_EQ(k1, storage::merge_pair_key("b", "s2", "a", "s1"));
  EXPECT_EQ(k1.size(), 16u);
  EXPECT_NE(k1, storage::merge_pair_key("a", "s1", "b", "s3"));
  EXPECT_EQ(storage::same_commitment_user_message("Call Bo", " Call Bo ", "Ring Bo", "ring him tonight"),
            "A: Call Bo\nB: Ring Bo\n -- said: ring him tonight");
  EXPECT_TRUE(storage::same_commitment_system_prompt().ends_with(R"({"same": true or false}.)"));
}

TEST_F(GuardsTest, GenericThreadTitlesAndQuoteNormalising) {
  EXPECT_EQ(storage::normalize_quote("  [Ann, 10:02]  Can   you SEND it?! "), "can you send it");
  EXPECT_EQ(storage::normalize_quote("[no close bracket"), "no close bracket");
  EXPECT_TRUE(storage::is_generic_thread_title("Messages | Slack"));
  EXPECT_TRUE(storage::is_generic_thread_title("ChatChat"));
  EXPECT_FALSE(storage::is_generic_thread_title("Ann Lee - Slack"));
}

TEST_F(GuardsTest, ThreadsTheUserKeepsDismissing) {
  for (int i = 0; i < 3; ++i) add("n" + std::to_string(i), "x", "status = 'dismissed'", i, "Slack", "noisy");
  for (int i = 0; i < 3; ++i) add("m" + std::to_string(i), "x", "status = 'dismissed'", i, "Slack", "mixed");
  add("md", "x", "status = 'done'", 9, "Slack", "mixed");
  for (int i = 0; i < 3; ++i) add("b" + std::to_string(i), "x", "status = 'dismissed'", i, "Slack", "   ");
  auto rows = storage::learned_irrelevant_sources(s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].app_name, "Slack");
  EXPECT_EQ(rows[0].thread, "noisy");
}

TEST_F(GuardsTest, SourceListsMergeSettingsWithoutRepeats) {
  auto apps = storage::get_task_source_apps(s);
  const auto builtin = static_cast<std::ptrdiff_t>(apps.size());
  EXPECT_EQ(apps.front(), "Slack");
  EXPECT_EQ(apps.back(), "Google Chat");
  // The built-in apps carry their Linux names, for the query over stored rows.
  EXPECT_NE(std::find(apps.begin(), apps.end(), "Thunderbird"), apps.end());
  s.set_string_setting("task_source_apps", " Notion ,slack,, Linear,notion");
  apps = storage::get_task_source_apps(s);
  EXPECT_EQ(std::vector<std::string>(apps.begin() + builtin, apps.end()), (std::vector<std::string>{"Notion", "Linear"}));
  EXPECT_TRUE(storage::is_task_source_app(s, "zoom.us"));
  EXPECT_TRUE(storage::is_task_source_app(s, "Thunderbird"));
  for (const char* chat :
       {"Pidgin", "im.dino.Dino", "hexchat", "polari", "quassel", "konversation", "gajim", "claws-mail", "sylpheed"})
    EXPECT_TRUE(storage::is_task_source_app(s, chat)) << chat;
  EXPECT_TRUE(storage::is_task_source_app(s, "notion"));
  EXPECT_TRUE(storage::is_task_source_app(s, "SLACK"));
  EXPECT_FALSE(storage::is_task_source_app(s, "Slack "));
  s.set_string_setting("task_source_sites", "reddit, Gmail");
  EXPECT_EQ(storage::get_task_source_sites(s), (std::vector<std::string>{"reddit", "Gmail"}));
  auto sites = storage::effective_task_source_sites(s);
  ASSERT_EQ(sites.size(), 13u);
  EXPECT_EQ(sites.back(), "reddit");
}

TEST_F(GuardsTest, ProjectionsOfTheLoopTable) {
  add("spaces", "a", "deadline_label = '   '");
  add("snoozed", "b", "status = 'snoozed', deadline_label = 'Friday'");
  add("open", "c", "deadline_label = 'Friday', deadline_ts = 7");
  add("dismissed", "d", "status = 'dismissed', deadline_label = 'Monday'");
  auto labels = storage::open_task_deadline_labels(s);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].id, "open");
  auto missing = storage::tasks_missing_deadline_ts(s);
  EXPECT_EQ(missing.size(), 2u);  // snoozed and dismissed

  exec("DELETE FROM tasks");
  add("dis", "x", "status = 'dismissed', updated_at = 30");
  exec("INSERT INTO world_events (ts, kind, commitment_id) VALUES (10, 'commitment_dismissed', 'dis'), "
       "(20, 'commitment_dismissed', 'dis')");
  add("done", "y", "status = 'done', completed_at = 40, updated_at = 5");
  auto closed = storage::recently_closed_tasks(s, 0);
  ASSERT_EQ(closed.size(), 2u);
  for (const auto& c : closed) EXPECT_EQ(c.closed_at, c.id == "dis" ? 20 : 40);
  EXPECT_EQ(storage::closed_task_counts_since(s, 31).size(), 1u);  // done by completed_at 40; dismissed by updated_at 30
  EXPECT_EQ(storage::closed_task_counts_since(s, 30).size(), 2u);
}

TEST_F(GuardsTest, ReviewSignalsKeepDecisionsAndOutliveTheirLoops) {
  storage::log_review_signal(s, "undone_completion", "gone", "Send deck", std::nullopt, "Slack", std::nullopt, std::nullopt,
                      true);
  std::string id = one("SELECT id FROM review_signals");
  storage::mark_review_signal_reviewed(s, id, std::nullopt);
  auto sig = storage::get_review_signal(s, id);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->reviewed);
  EXPECT_EQ(sig->confirmed, std::optional<bool>(true));
  EXPECT_FALSE(sig->evidence);
  storage::mark_review_signal_reviewed(s, id, false);
  EXPECT_EQ(storage::get_review_signal(s, id)->confirmed, std::optional<bool>(false));
  EXPECT_FALSE(storage::get_review_signal(s, "missing"));

  add("cu", "Unwanted", "status = 'dismissed'", 1);
  add("plain", "Dismissed plainly", "status = 'dismissed'", 1);
  storage::set_dismissal_classification(s, "cu", "correct_unwanted", "not for you");
  auto unwanted = storage::unwanted_dismissals_since(s, kNow);
  ASSERT_EQ(unwanted.size(), 1u);
  EXPECT_EQ(unwanted[0].description, "Unwanted");

  add("t1", "older task", "", 1);
  add("t2", "newer task", "", 2);
  add("r", "Reply to Bo", "kind = 'reply'", 3);
  add("judged", "judged", "is_dev = 0", 4);
  auto dev = storage::tasks_needing_dev_judgement(s, 120);
  ASSERT_EQ(dev.size(), 2u);
  EXPECT_EQ(dev[0].id, "t2");
  EXPECT_TRUE(storage::tasks_needing_dev_judgement(s, 0).empty());
}

TEST_F(GuardsTest, ClosingALoopSettlesStatusesThatShareHalfTheWords) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Acme Desk', 1)");
  struct Case {
    const char* status;
    size_t settled;
  };
  const Case cases[] = {
      {"waiting on invoice", 1},          // {waiting, invoice}: 1/2
      {"waiting on overdue invoice", 0},  // 1/3 both ways
      {"to be a", 0},                     // no content words
      {"   ", 0},                         // blank: never a candidate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    exec("DELETE FROM world_entities");
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, updated_at, person_id) "
                     "VALUES ('Acme', 'company', '', '{}', 1, 'p1')",
                     c.status));
    add("t", "Send the Acme invoice", "person_id = 'p1'");
    EXPECT_EQ(storage::settle_statuses_matching_task(s, "t"), c.settled);
    exec("DELETE FROM tasks");
  }
  // One entity by person, one named like the contact: both settle.
  exec("DELETE FROM world_entities");
  exec("INSERT INTO world_entities (name, kind, summary, status, updated_at, person_id) VALUES "
       "('Acme', 'company', '', 'invoice pending', 1, 'p1'), ('bo', 'person', '', 'invoice from Bo', 1, NULL)");
  add("t", "Send the invoice", "person_id = 'p1', contact = 'Bo'");
  EXPECT_EQ(storage::settle_statuses_matching_task(s, "t"), 2u);
  add("none", "Send the invoice");
  EXPECT_EQ(storage::settle_statuses_matching_task(s, "none"), 0u);
  EXPECT_EQ(one("SELECT count(*) FROM settled_statuses WHERE via = 'task_closed'"), "3");
}

}  // namespace
