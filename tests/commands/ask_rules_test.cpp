// The fixed rules of the ask road: the date note, environment counts, word
// tests, the intent reader, attachments, the noise test, markdown tidying,
// progress labels, the read-only gate, memory rows, the system prompt and
// the prompt blocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/ask_chat.h"
#include "commands/ask_core.h"
#include "commands/privacy.h"
#include "commands/ask_prompt.h"
#include "commands/ask_route.h"
#include "commands/memory_rows.h"
#include "loops/ask_plan.h"
#include "loops/deliberation.h"
#include "memory/prompt_blocks.h"
#include "memory/vector_store.h"
#include "storage/instructions/instructions.h"
#include "storage/loops/loops.h"
#include "tests/commands/command_fixture.h"

namespace {

using commands::json;

TEST(AskRules, StripTodayPrefix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"(Today is Tuesday 3 March) what's next?", "what's next?"},
      {"  (Today is Tue)   hi", "hi"},
      {"(Today is Tuesday with no close", "(Today is Tuesday with no close"},
      {"(Today is )", ""},
      {"hello ", "hello "},
      {"(Today i", "(Today i"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::strip_today_prefix(c.in), c.out) << c.in;
}

TEST(AskRules, EnvCount) {
  struct Case {
    const char* value;
    size_t out;
  } cases[] = {{"0", 4}, {"+6", 6}, {"7", 7}, {"letters", 4}, {"-3", 4}, {"", 4}, {"+", 4}};
  for (const auto& c : cases) {
    setenv("ASK_RULES_COUNT", c.value, 1);
    EXPECT_EQ(commands::env_count("ASK_RULES_COUNT", 4), c.out) << c.value;
  }
  unsetenv("ASK_RULES_COUNT");
  EXPECT_EQ(commands::env_count("ASK_RULES_COUNT", 900), 900u);
}

TEST(AskRules, WordTests) {
  EXPECT_FALSE(commands::is_task_lookup_word("ab"));
  EXPECT_TRUE(commands::is_task_lookup_word("abc"));
  EXPECT_FALSE(commands::is_task_lookup_word("tasks"));
  EXPECT_FALSE(commands::is_task_lookup_word("listed"));
  EXPECT_FALSE(commands::is_task_match_word("ab"));
  EXPECT_TRUE(commands::is_task_match_word("abc"));
  EXPECT_FALSE(commands::is_task_match_word("this"));
  EXPECT_FALSE(commands::is_routing_topic_word("dec"));
  EXPECT_TRUE(commands::is_routing_topic_word("deck"));
  EXPECT_TRUE(commands::is_routing_topic_word("decks"));
  for (const char* w : {"ready", "where", "stand", "about", "tasks", "status"})
    EXPECT_FALSE(commands::is_routing_topic_word(w)) << w;
  EXPECT_TRUE(ask_plan::is_google_part("mail_attention"));
  EXPECT_FALSE(ask_plan::is_google_part("Mail"));
  EXPECT_TRUE(commands::asks_for_all("do them all"));
  EXPECT_TRUE(commands::asks_for_all("all of the above"));
  EXPECT_FALSE(commands::asks_for_all("the small one"));
}

TEST(AskRules, IntentReplyFieldsAndFallbacks) {
  auto r = commands::parse_intent(
      R"({"intent":"tasks","app":"null","person":" None ","side":"ours","task_ref":" the deck ","extra":1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->intent, "tasks");
  EXPECT_FALSE(r->app);
  EXPECT_FALSE(r->person);
  EXPECT_FALSE(r->side);
  EXPECT_EQ(r->task_ref, "the deck");
  auto no_intent = commands::parse_intent(R"({"intent":3})");
  ASSERT_TRUE(no_intent);
  EXPECT_EQ(no_intent->intent, "screen");
  auto prose = commands::parse_intent("Sure, that's a screen question.");
  ASSERT_FALSE(prose);
  EXPECT_TRUE(prose.error().starts_with("intent JSON unparseable: ")) << prose.error();
}

TEST(AskRules, AttachmentForms) {
  using V = std::vector<commands::ChatAttachment>;
  auto both = commands::read_value(json::parse(R"([{"name":"a.txt","text":"A","size":3},["b.txt","B"]])"),
                                   static_cast<V*>(nullptr));
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].name, "b.txt");
  EXPECT_EQ((*both)[1].text, "B");
  auto short_array = commands::read_value(json::parse(R"([["only"]])"), static_cast<V*>(nullptr));
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().find("fewer elements in array"), std::string::npos) << short_array.error();
  auto no_text = commands::read_value(json::parse(R"([{"name":"a"}])"), static_cast<V*>(nullptr));
  ASSERT_FALSE(no_text);
  EXPECT_EQ(no_text.error(), "missing field `text`");
}

TEST(AskRules, NoiseMessages) {
  struct Case {
    const char* text;
    std::optional<std::string> sender;
    bool noise;
  } cases[] = {
      {"Your OTP is 4411", std::nullopt, true},
      {"Your footprint report is ready", std::nullopt, true},
      {"Your order has shipped", "AX-56161", true},
      {"Your order has shipped", "Landlord", false},
      {"Your order has shipped", "AX-5616", false},
      {"Your order has shipped", std::nullopt, false},
      {"payment received, thanks", "56767", true},
      {"see you at 5", "56767", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::is_noise_message({"Messages", "t", c.sender, c.text}), c.noise) << c.text;
}

TEST(AskRules, TidyMarkdown) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"| Name | Role |\n|---|:--:|\n| Ann |  | Lead |", "Name, Role\nAnn, Lead"},
      {"### Plan ahead\n  ## Indented", "Plan ahead\nIndented"},
      {"* one\n* **two** and __three__", "- one\n- two and three"},
      {"a *word* here, * not, *end *, lone *", "a word here, * not, *end *, lone *"},
      {"\n\npara one\n\n\n\npara two\n", "para one\n\npara two"},
  };
  for (const auto& c : cases) EXPECT_EQ(deliberation::tidy_markdown(c.in), c.out) << c.in;
}

TEST(AskRules, ProgressLabels) {
  ask_plan::Plan p;
  p.route = ask_plan::Route::direct;
  EXPECT_EQ(commands::progress_label(p), "Writing");
  p.google = {"mail", "mail_attention"};
  EXPECT_EQ(commands::progress_label(p), "Reading your Gmail");
  p.google = {"calendar", "other"};
  p.web_query = "x";
  EXPECT_EQ(commands::progress_label(p), "Reading your calendar and Searching the web");
  p.route = ask_plan::Route::memory_web;
  EXPECT_EQ(commands::progress_label(p), "Reading your calendar and Searching the web and Looking through your memory");
}

TEST(AskRules, SystemPromptOrderAndEnd) {
  const std::string prompt = commands::ask_system_prompt();
  std::vector<size_t> at;
  for (const char* rule : {"\n1. ", "\n2. ", "\n3. ", "\n4. ", "\n5. ", "\n8. ", "\n7. ", "\n9. ", "\n10. ", "\n6. ",
                           "\n13. ", "\n11. ", "\n12. "})
    at.push_back(prompt.find(rule));
  for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_TRUE(prompt.starts_with("You are Nimbo, a local assistant."));
  // No persona yet: the prompt ends with the product text.
  EXPECT_TRUE(prompt.ends_with(commands::kAboutQuillet));
  EXPECT_NE(prompt.find(std::string(commands::kDashRule) + "\n\nABOUT QUILLET"), std::string::npos);
  EXPECT_EQ(prompt.find("Mac"), std::string::npos);
  // The day feature goes by the one name the pages and dictation use.
  EXPECT_NE(prompt.find("\n- Day: the user's days divided into stretches of work.\n"), std::string::npos);
  EXPECT_EQ(prompt.find("Dream"), std::string::npos);
}

TEST(AskRules, TimeAgo) {
  const int64_t now = 1'000'000'000'000;
  EXPECT_EQ(profile::time_ago(now - 90'000, now), "just now");
  EXPECT_EQ(profile::time_ago(now + 5'000, now), "just now");
  EXPECT_EQ(profile::time_ago(now - 120'000, now), "2 minutes ago");
  EXPECT_EQ(profile::time_ago(now - 61 * 60'000, now), "an hour ago");
  EXPECT_EQ(profile::time_ago(now - 25 * 3'600'000LL, now), "yesterday");
  EXPECT_EQ(profile::time_ago(now - 49 * 3'600'000LL, now), "2 days ago");
}

TEST(AskRules, ExchangeLineCutsOnACharacterBoundary) {
  std::string answer(199, 'a');
  answer += "\xc3\xa9xyz";  // the é straddles byte 200
  EXPECT_EQ(commands::exchange_line({"q", answer}), "user asked q, Nimbo answered " + std::string(199, 'a'));
}

// Nimbo's stored turn of a loop list is the list as shown, so the next
// question's context sees the loops (and a plain answer is kept as it is).
TEST(AskRules, ChatTurnTextOfALoopList) {
  auto loop = [](std::string description, std::string app, std::optional<std::string> site) {
    storage::Task t;
    t.description = std::move(description);
    t.source_app_name = std::move(app);
    t.source_site = std::move(site);
    return t;
  };
  const std::vector<storage::Task> two = {loop("Send the deck", "Slack", std::nullopt),
                                          loop("Pay the invoice", "Chrome", "billing.example.com")};
  struct Case {
    std::optional<std::string> answer;
    std::optional<commands::TaskSummary> summary;
    std::string expected;
  } cases[] = {
      {"Hello there.", std::nullopt, "Hello there."},
      {std::nullopt, commands::TaskSummary{{}, 0, 0}, "Nothing is open right now."},
      {std::nullopt, commands::TaskSummary{two, 2, 0},
       "2 open:\n- Send the deck \u00b7 Slack\n- Pay the invoice \u00b7 billing.example.com"},
      {std::nullopt, commands::TaskSummary{two, 9, 1},
       "9 open, 1 overdue:\n- Send the deck \u00b7 Slack\n- Pay the invoice \u00b7 billing.example.com\n"
       "And 7 more in Loops."},
      {"2 things open with Ann:", commands::TaskSummary{two, 2, 0},
       "2 things open with Ann:\n- Send the deck \u00b7 Slack\n- Pay the invoice \u00b7 billing.example.com"},
  };
  for (const auto& c : cases) {
    commands::ChatReply r;
    r.kind = c.summary ? "tasks" : "chat";
    r.answer = c.answer;
    r.summary = c.summary;
    EXPECT_EQ(commands::chat_turn_text(r), c.expected);
  }
}

class AskStore : public command_test::CommandFixture {};

TEST_F(AskStore, ReadOnlyGateRefusesActingToolsAndTracesTheRest) {
  commands::ToolTrace trace;
  const auto vectors = vector_store::VectorStore::open(dir / "vectors");
  commands::ToolContext ctx{db.get(), &vectors, 0};
  commands::set_read_only(true);
  commands::set_wanted_to_act(false);
  openai::set_act_refused(false);
  EXPECT_EQ(commands::run_tool_gated("create_document", json::object(), ctx, trace),
            "Stop: this run may not act; another will.");
  EXPECT_TRUE(commands::wanted_to_act());
  EXPECT_TRUE(openai::act_refused());
  EXPECT_TRUE(trace.empty());
  commands::run_tool_gated("open_loops", json::object(), ctx, trace);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].first, "open_loops({})");
  commands::set_read_only(false);
  commands::set_wanted_to_act(false);
  openai::set_act_refused(false);
  // A normal run hands every name to the shared runner.
  EXPECT_EQ(commands::run_tool_gated("no_such_tool", json::object(), ctx, trace), "No tool called no_such_tool.");
  EXPECT_FALSE(commands::wanted_to_act());
  EXPECT_EQ(trace.size(), 2u);
}

TEST_F(AskStore, OpenLoopsBlockShowsTwelveAndCountsTheRest) {
  std::string first_id;
  for (int i = 1; i <= 13; ++i) {
    storage::NewTask t;
    t.description = fmt::format("Loop {}", i);
    t.source_app_name = "Slack";
    t.confidence = "high";
    if (i == 1) t.deadline_label = "Friday";
    auto made = storage::insert_task_at(*db, t);
    if (i == 1) {
      storage::set_task_contact_and_kind(*db, made.id, "Ann", "task");
      first_id = made.id;
    }
  }
  const std::string block = commands::open_loops_block(*db);
  EXPECT_TRUE(block.starts_with("OPEN LOOPS (ids in brackets):\n")) << block;
  EXPECT_TRUE(block.ends_with("\n(and 1 more)\n\n")) << block;
  size_t lines = 0;
  for (size_t at = block.find("- ["); at != std::string::npos; at = block.find("- [", at + 1)) ++lines;
  EXPECT_EQ(lines, 12u);
  for (const auto& t : storage::list_tasks(*db))
    if (t.id != first_id) storage::update_task_status(*db, t.id, "dismissed");
  storage::reopen_task(*db, first_id);
  EXPECT_EQ(commands::open_loops_block(*db),
            fmt::format("OPEN LOOPS (ids in brackets):\n- [{}] Loop 1 -- with Ann -- due Friday\n\n", first_id));
}

TEST_F(AskStore, InstructionBlocks) {
  EXPECT_EQ(profile::instructions_block(*db), "");
  storage::add_instruction(*db, "ignore", " newsletters ");
  EXPECT_EQ(profile::instructions_block(*db), "THE USER HAS ASKED NIMBO TO:\n- ignore: newsletters\n\n");
  storage::add_instruction(*db, "about_me", "I run the Atlas team");
  EXPECT_TRUE(profile::about_me_block(*db).starts_with(
      "THE USER TOLD NIMBO ABOUT THEMSELVES (their own words, newest first):\n- ("));
}

TEST_F(AskStore, MemoryRowsPutOtherKindsFirstAndNumberEventsAmongThemselves) {
  using memory_search::MemoryHit;
  storage::Event e1;
  e1.id = 101;
  e1.app_name = "Slack";
  e1.content = "Atlas launch moves to 14 May";
  storage::Event e2 = e1;
  e2.id = 102;
  e2.window_title = "Launch";
  std::vector<MemoryHit> hits{MemoryHit{e1}, MemoryHit{MemoryHit::Person{"p1", "Ann, the designer"}},
                              MemoryHit{storage::NoteHit{"notes", "n1", "Plan", "text", {}, 0}}, MemoryHit{e2}};
  const std::string rows = commands::memory_rows(*db, hits, "atlas", 900);
  EXPECT_TRUE(rows.starts_with("[Person] Ann, the designer\n\n[Note] Plan, ")) << rows;
  EXPECT_NE(rows.find("[1] Slack --  ("), std::string::npos) << rows;
  EXPECT_NE(rows.find("[2] Slack -- Launch ("), std::string::npos) << rows;
  EXPECT_EQ(commands::memory_rows(*db, {}, "atlas", 900), "");
}

// The window in front falls back to the newest capture, which for a browser
// page keeps its address: the model is told which page it is reading.
TEST_F(AskStore, GivenScreenIsLabelledByItsPageAddressThenItsApp) {
  const int64_t now = vclock::get().now_ms();
  const auto [again, id] = storage::insert_event(*db, "Firefox", std::nullopt, "Atlas roadmap", "ax", "Q3 goals", "h1",
                                                 8, 0, 0, 0.5, "https://docs.example.com/atlas");
  storage::set_event_page_url(*db, id, "https://docs.example.com/atlas");
  auto page = commands::latest_outside_event(*db, now);
  ASSERT_TRUE(page);
  EXPECT_EQ(commands::given_text(page, {}),
            "ON THE USER'S SCREEN NOW (https://docs.example.com/atlas, \"Atlas roadmap\"):\nQ3 goals\n\n");
  storage::Event bare;
  bare.app_name = "Terminal";
  bare.content = "ls";
  EXPECT_EQ(commands::given_text(bare, {{"a.txt", "A"}}),
            "ON THE USER'S SCREEN NOW (Terminal):\nls\n\nFILE THE USER ATTACHED (\"a.txt\"):\nA\n\n");
}

}  // namespace
