// The voice tool runner against a real store and a loopback model: the
// order of its reports, the consent check before consequential actions,
// the activity notes, the records it keeps, and the loop tools.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "app/service_hooks.h"
#include "assistant/open_task.h"
#include "core/text.h"
#include "core/voice_overlay_state.h"
#include "assistant/memory_tools.h"
#include "capture/screen_look.h"
#include "voice/voice_calls.h"
#include "core/action_cards.h"
#include "core/log.h"
#include "storage/loops/loops.h"
#include "meetings/meeting_audio.h"
#include "storage/instructions/instructions.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "voice/live_loop.h"
#include "voice/session.h"
#include "voice/tool_helpers.h"
#include "voice/voice_tools.h"
#include "voice/work_threads.h"
#include "tools_fixture.h"

namespace {

using json = nlohmann::json;
using memory_test::kNow;
using testsupport::Reply;
using tools_test::ToolsTest;

TEST(OpenLoopRow, OnlyOpenLoopsInListOrderWithTheirProgress) {
  auto loop = [](std::string id, std::string status, std::optional<int64_t> due, std::optional<std::string> label) {
    storage::Task t;
    t.id = std::move(id);
    t.description = "loop " + t.id;
    t.source_app_name = "Mail";
    t.status = std::move(status);
    t.deadline_ts = due;
    t.deadline_label = std::move(label);
    return t;
  };
  const int64_t now = 1'700'000'000'000;
  std::vector<storage::Task> loops{loop("a", "open", now, "today"), loop("b", "snoozed", std::nullopt, std::nullopt),
                                   loop("c", "open", std::nullopt, std::nullopt),
                                   loop("d", "open", now - 1, std::nullopt), loop("e", "open", now + 1, "tomorrow")};
  storage::TaskProgress p;
  p.task_id = "c";
  p.artifact = "deck.key";
  p.tool = "Keynote";
  p.active_ms = 7 * 60'000 + 59'999;
  p.sittings = 3;
  p.last_seen = now + 30'000;  // a clock a little behind the record: 0, not negative
  p.state = "in_progress";
  std::map<std::string, storage::TaskProgress> progress{{"c", p}, {"b", p}};
  progress["b"].task_id = "b";

  auto rows = memory_tools::open_loop_row(loops, progress, now);
  ASSERT_EQ(rows.size(), 4u) << "the snoozed loop gives no row";
  EXPECT_EQ(rows[0].dump(), R"({"deadline":"today","description":"loop a","from":"Mail","overdue":true})");
  EXPECT_EQ(rows[1].dump(),
            R"({"deadline":null,"description":"loop c","from":"Mail","overdue":false,"progress":{"document":"deck.key",)"
            R"("last_worked_minutes_ago":0,"minutes":7,"signal":null,"sittings":3,"state":"in_progress","tool":"Keynote"}})");
  EXPECT_EQ(rows[2]["deadline"], nullptr);
  EXPECT_EQ(rows[2]["overdue"], true) << "a passed deadline time counts without a label";
  EXPECT_EQ(rows[3]["overdue"], false);

  progress["c"].last_seen = now - 125 * 60'000;
  progress["c"].signal_kind = "screen";
  auto again = memory_tools::open_loop_row(loops, progress, now);
  EXPECT_EQ(again[1]["progress"]["last_worked_minutes_ago"], 125);
  EXPECT_EQ(again[1]["progress"]["signal"], "screen");
}

std::string model_says(const std::string& content) {
  return json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class VoiceCalls : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    memory_tools::set_command_hooks(app_hooks::command_hooks());
    // The fixture owns the store and the index; the registry only borrows them.
    app.registry().manage(std::shared_ptr<storage::Storage>(&store, [](storage::Storage*) {}));
    app.registry().manage(std::shared_ptr<vector_store::VectorStore>(&vectors, [](vector_store::VectorStore*) {}));
    app.listen("live-tasks", [this](const json& payload) { panel.push_back(payload); });
    app.listen("nimbo-activity", [this](const json& payload) { activity.push_back(payload.get<std::string>()); });
    app.listen("tasks-changed", [this](const json&) { ++tasks_changed; });
    agent::LAST_AGENT_MADE.set(std::nullopt);
    server.set_responder([this](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
      if (r.body.find("THE ACTION: ") == std::string::npos) return std::nullopt;
      std::lock_guard lock(consent_mutex);
      return consent_reply;
    });
    consent_says(R"({"allowed": true})");
  }
  // The consent check's model answer; the check's 90-second cache is let run out.
  void consent_says(const std::string& reply, int status = 200) {
    clock.advance_ms(91'000);
    std::lock_guard lock(consent_mutex);
    consent_reply = status == 200 ? Reply::json(200, model_says(reply)) : Reply::with(status, "down");
  }
  // Runs the calls through the app's runner and returns every event.
  std::vector<agent::ToolEvent> events(std::vector<json> entries) {
    auto rt = agent::make_loop_runtime();
    auto feed = std::make_shared<agent::ToolFeed>(*rt.io, rt.wake, 64);
    agent::handle_function_call(app, std::move(entries), feed);
    std::vector<agent::ToolEvent> out;
    while (feed->channel().try_receive([&](boost::system::error_code, agent::ToolEvent e) { out.push_back(std::move(e)); })) {
    }
    return out;
  }
  // The finished events alone.
  std::vector<agent::ToolEvent> call(std::vector<json> entries) {
    std::vector<agent::ToolEvent> done;
    for (auto& e : events(std::move(entries)))
      if (e.finished) done.push_back(std::move(e));
    return done;
  }
  std::string one_call(const std::string& name, const json& args = json::object()) {
    auto done = call({{{"id", "x"}, {"name", name}, {"arguments", args.dump()}}});
    return done.size() == 1 ? done[0].result : "(no answer)";
  }
  storage::Task add(const char* description, std::optional<std::string> label,
                    std::optional<std::string> contact = std::nullopt) {
    storage::NewTask t;
    t.description = description;
    t.source_app_name = "Slack";
    t.source_snippet = description;
    t.confidence = "high";
    t.deadline_label = std::move(label);
    t.at = kNow - 1000;
    auto made = storage::insert_task_at(store, t);
    if (contact) {
      sql(fmt::format("UPDATE tasks SET contact = '{}' WHERE id = '{}'", *contact, made.id));
      made = *storage::get_task(store, made.id);
    }
    return made;
  }
  std::string status_of(const std::string& id) { return storage::get_task(store, id)->status; }
  size_t checks_asked() {
    size_t n = 0;
    for (const auto& r : server.requests())
      if (r.body.find("THE ACTION: ") != std::string::npos) ++n;
    return n;
  }
  shell::HeadlessApp app;
  std::vector<json> panel;
  std::vector<std::string> activity;
  int tasks_changed = 0;
  std::mutex consent_mutex;
  Reply consent_reply = Reply::with(500);
};

TEST_F(VoiceCalls, OpenTasksAreRowsForTheAgentAndThePanel) {
  auto none = call({{{"id", "c0"}, {"name", "get_open_tasks"}}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].result, R"({"open_count":0,"tasks":[]})");
  ASSERT_EQ(panel.size(), 1u) << "the panel hears of an empty list too";

  auto open = add("Send the deck", std::string("Friday"));
  auto snoozed = add("Call the bank", std::nullopt);
  storage::snooze_task(store, snoozed.id, kNow + memory_test::kDay);
  sql(fmt::format("INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, active_ms, "
                  "sittings, state, updated_at) VALUES ('{}', 'deck.key', 'Keynote', 'Keynote', 0, {}, 600000, 2, "
                  "'in_progress', 0)",
                  open.id, clock.now_ms() - 180'000));
  auto done = call({{{"id", "c1"}, {"name", "get_open_tasks"}, {"thought_signature", {{"a", 1}}}}});
  ASSERT_EQ(done.size(), 1u);
  json result = json::parse(done[0].result);
  EXPECT_EQ(result["open_count"], 1);
  EXPECT_EQ(result["tasks"][0]["description"], "Send the deck");
  EXPECT_EQ(result["tasks"][0]["progress"]["minutes"], 10);
  EXPECT_EQ(result["tasks"][0]["progress"]["last_worked_minutes_ago"], 3);
  EXPECT_EQ(done[0].signature, json({{"a", 1}}));
  ASSERT_EQ(panel.size(), 2u);
  EXPECT_EQ(panel.back(), result);
}

TEST_F(VoiceCalls, CallsRunInOrderEachStartedThenFinishedWithItsActivityNote) {
  add("Send the deck", std::nullopt);
  auto all = events({{{"id", "a"}, {"name", "open_loops"}, {"thought_signature", "sig-a"}},
                     {{"id", "b"}, {"name", "recent_memory_check"}, {"arguments", "not json"}},
                     {{"id", "c"}, {"name", "get_open_tasks"}, {"arguments", json::object()}}});
  ASSERT_EQ(all.size(), 6u);
  const char* order[] = {"a", "a", "b", "b", "c", "c"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, order[i]);
    EXPECT_EQ(all[i].finished, i % 2 == 1) << "each call finishes before the next starts";
  }
  EXPECT_NE(all[1].result.find("Send the deck"), std::string::npos) << "shared tools run through the dispatcher";
  EXPECT_EQ(all[1].signature, json("sig-a"));
  EXPECT_EQ(all[3].result, "No tool called recent_memory_check.");
  EXPECT_EQ(all[2].arguments, json("not json")) << "arguments that are not JSON stay a string";
  EXPECT_EQ(activity, (std::vector<std::string>{"Working", "", "Remembering", "", "Checking", ""}));
  EXPECT_EQ(checks_asked(), 0u) << "reading tools need no consent";
}

TEST_F(VoiceCalls, TheSixActionsGoAheadOnlyWithoutAnExplicitNo) {
  struct Case {
    const char* tool;
    std::string reply;
    int status;
    bool refused;
  };
  const Case cases[] = {
      {"complete_task", R"({"allowed": true})", 200, false},
      {"complete_task", R"({"allowed": "true"})", 200, true},  // a string is not a yes
      {"dismiss_task", "```json\n{\"allowed\": true}\n```", 200, true},  // not plain JSON
      {"snooze_task", R"({"allowed": false})", 200, true},
      {"snooze_task", "", 500, false},  // no answer at all: the call goes ahead
      {"close_visuals", R"({"allowed": false})", 200, true},
      {"make_agent", R"({"allowed": false})", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.tool, c.reply));
    consent_says(c.reply, c.status);
    activity.clear();
    auto all = events({{{"id", "k"}, {"name", c.tool}, {"arguments", R"({"task":"nothing like it"})"}}});
    ASSERT_FALSE(all.empty());
    const std::string result = all.back().result;
    if (!c.refused) {
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(result, "No open task matches \"nothing like it\". Call open_loops for the list and ask which one.");
      continue;
    }
    ASSERT_EQ(all.size(), 1u) << "a refused call is never reported started";
    EXPECT_EQ(activity, std::vector<std::string>{""});
    EXPECT_EQ(result, std::string(c.tool) == "close_visuals"
                          ? "Not done: they did not ask to close it, so it stays. Answer what they said, and do not "
                            "offer or mention closing it."
                          : "Not done: they did not ask for this. If they asked a question, answer it in your own "
                            "words. Offer the action in one short sentence and wait for their yes.");
  }
  auto asked = server.requests();
  bool named = false;
  for (const auto& r : asked)
    if (r.body.find("THE ACTION: mark a task on their list as done") != std::string::npos) named = true;
  EXPECT_TRUE(named) << "the check is told the action";
}

TEST(VoiceConsentAction, AgentJobsAreExemptJustAfterTheAgentWasMadeOrWhenShortOrConfirmed) {
  const int64_t made_at = 5'000'000'000;
  agent::LAST_AGENT_MADE.set(agent::AgentMade{"Support Bot", made_at});
  const std::string job = "please look at my bank account and tell me what changed";
  struct Case {
    json args;
    int64_t after_s;
    bool checked;
  };
  const Case cases[] = {
      {{{"name", "support bot"}, {"text", job}}, 119, false},
      {{{"name", "support bot"}, {"text", job}}, 120, true},
      {{{"name", "Support Bots"}, {"text", job}}, 1, true},
      {{{"name", "Other"}, {"text", job}, {"confirmed_by_user", true}}, 500, false},
      {{{"name", "Other"}, {"text", job}, {"confirmed_by_user", "true"}}, 500, true},
      {{{"name", "Other"}, {"text", "check my balance"}}, 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto action = agent::consent_action("message_agent", c.args, made_at + c.after_s * 1'000'000'000);
    EXPECT_EQ(action.has_value(), c.checked);
  }
  EXPECT_EQ(*agent::consent_action("message_agent", {{"name", " Other "}, {"text", job}}, made_at),
            "give their existing agent \"Other\" this job: " + job);
  EXPECT_EQ(*agent::consent_action("make_agent", {{"name", " Rent \"Bot\" "}}, 0),
            "make a new agent called \"Rent \\\"Bot\\\"\"");
  // Stopping a job is checked like making an agent, with or without a yes.
  EXPECT_EQ(*agent::consent_action("stop_agent", {{"name", " Research "}, {"confirmed_by_user", true}}, 0),
            "stop the running job of their agent \"Research\"");
  EXPECT_FALSE(agent::consent_action("add_task", json::object(), 0));
  agent::LAST_AGENT_MADE.set(std::nullopt);
}

TEST(VoiceActivityWord, ChosenByTheExactNameAndReplaceForTyping) {
  struct Case {
    const char* name;
    json args;
    const char* word;
  };
  const Case cases[] = {
      {"type_into_field", {{"replace", true}}, "Deleting"},
      {"type_into_field", {{"replace", "true"}}, "Writing"},
      {"type_into_field", json::object(), "Writing"},
      {"mail_needing_attention", json::object(), "Reading"},
      {"settled_that", json::object(), "Updating"},
      {"web", json::object(), "Searching"},
      {"search_memory", json::object(), "Remembering"},
      {"Show_screen", json::object(), "Working"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::activity_word(c.name, c.args), c.word) << c.name;
}

TEST_F(VoiceCalls, TheLastResultKeepsItsFirst300Characters) {
  std::string name;
  for (int i = 0; i < 400; ++i) name += "\xC3\xA9";  // é, two bytes each
  one_call(name);
  auto last = agent::LAST_TOOL_RESULT.get();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, name);
  EXPECT_EQ(text::char_count(last->text), 300u);
  EXPECT_EQ(last->text, text::first_chars("No tool called " + name + ".", 300));
}

// ---- The loop tools ----

TEST(TaskMatches, AllQueryWordsInTheDescriptionOrOneWordInTheContact) {
  auto task = [](const char* description, std::optional<std::string> contact) {
    storage::Task t;
    t.id = "t";
    t.description = description;
    t.status = "open";
    t.contact = std::move(contact);
    return t;
  };
  struct Case {
    const char* words;
    storage::Task task;
    bool matches;
  };
  const Case cases[] = {
      {"Invoice for the landlord", task("Send the invoice to the landlord", std::nullopt), true},
      {"Invoice for the landlord", task("Pay the rent", "The landlord"), false},  // two query words
      {"landlord", task("Pay the rent", "The Landlord"), true},
      {"the reply about it", task("Answer Dana", std::nullopt), false},  // no query word left
      {"invoice", task("Send the deck", std::nullopt), false},
  };
  for (const auto& c : cases) {
    const std::string words = c.words;
    auto query = agent::query_words(text::to_lower(words));
    EXPECT_EQ(agent::task_matches(words, query, c.task), c.matches) << c.words << " / " << c.task.description;
  }
}

TEST_F(VoiceCalls, LoopWordsPickOneOpenLoopOrSayWhyNot) {
  auto invoice = add("Send the invoice to the landlord", std::nullopt);
  for (int i = 0; i < 6; ++i) add(fmt::format("Pay rent part {}", i).c_str(), std::nullopt, std::string("Landlord Ltd"));
  auto several = one_call("complete_task", {{"task", "landlord"}});
  EXPECT_TRUE(several.starts_with("Several open tasks match \"landlord\" -- ask which:\n")) << several;
  EXPECT_EQ(std::ranges::count(several, '\n'), 5) << "at most five lines";

  auto snoozed = add("Call the bank", std::nullopt);
  storage::snooze_task(store, snoozed.id, kNow + memory_test::kDay);
  EXPECT_EQ(one_call("complete_task", {{"task", snoozed.id}}),
            fmt::format("No open task matches \"{}\". Call open_loops for the list and ask which one.", snoozed.id));
  EXPECT_EQ(status_of(snoozed.id), "snoozed");
  EXPECT_EQ(one_call("complete_task", {{"task", "  "}}), "Which task? Say a few words of it.");
  EXPECT_EQ(tasks_changed, 0) << "nothing changes without one loop";

  EXPECT_EQ(one_call("complete_task", {{"task", "Invoice for the landlord"}}),
            "Done: marked \"Send the invoice to the landlord\" complete.");
  EXPECT_EQ(status_of(invoice.id), "done");
  EXPECT_EQ(tasks_changed, 1);

  auto deck = add("Send the deck", std::nullopt);
  EXPECT_EQ(one_call("dismiss_task", {{"task", deck.id}}), "Done: removed \"Send the deck\" from the list.");
  EXPECT_EQ(status_of(deck.id), "dismissed");
}

TEST_F(VoiceCalls, SnoozeHoursAreHeldToOneWeekWithThreeByDefault) {
  struct Case {
    json hours;
    int hours_then;
  };
  const Case cases[] = {{0.2, 1}, {500, 168}, {"2", 3}, {nullptr, 3}, {2.5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours.dump());
    auto t = add("Book the flights", std::nullopt);
    json args{{"task", t.id}};
    if (!c.hours.is_null()) args["hours"] = c.hours;
    const int64_t now = clock.now_ms();
    EXPECT_EQ(one_call("snooze_task", args),
              fmt::format("Done: \"Book the flights\" is put off for {} hours.", c.hours_then));
    auto after = storage::get_task(store, t.id);
    EXPECT_EQ(after->status, "snoozed");
    const double exact = c.hours.is_number() ? std::clamp(c.hours.get<double>(), 1.0, 168.0) : 3.0;
    EXPECT_EQ(after->snoozed_until, now + static_cast<int64_t>(exact * 3'600'000.0));
    storage::update_task_status(store, t.id, "dismissed");
  }
}

TEST_F(VoiceCalls, AddTaskSaysWhichOfItsFourOutcomesHappened) {
  add("Send the deck to Priya", std::nullopt);
  struct Case {
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {{{"description", "  "}}, "add_task needs a description."},
      {{{"description", "Send the deck to Priya"}},
       "Not added: \"Send the deck to Priya\" is already on the list as \"Send the deck to Priya\". Tell the user it "
       "is already there."},
      {{{"description", "Water the plants"}},
       "Added \"Water the plants\" with no date. Ask them when it needs doing, in one short question."},
      {{{"description", "Renew the passport"}, {"deadline", "when pigs fly"}},
       "Added \"Renew the passport\", but \"when pigs fly\" could not be read as a date, so it is undated. Ask them "
       "for a day."},
      {{{"description", "Pay the plumber"}, {"deadline", " tomorrow "}, {"said", "remind me to pay the plumber"}},
       "Done: added \"Pay the plumber\", due tomorrow."},
  };
  for (const auto& c : cases) EXPECT_EQ(one_call("add_task", c.args), c.answer) << c.args.dump();
  std::string plumber;
  for (const auto& t : storage::list_tasks(store))
    if (t.description == "Pay the plumber") plumber = t.source_snippet;
  EXPECT_EQ(plumber, "remind me to pay the plumber");
}

TEST_F(VoiceCalls, RenameAndDeadlineNeedTheirWordsAndReportTheCommandsAnswer) {
  auto t = add("Send the deck", std::nullopt);
  struct Case {
    const char* tool;
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {"rename_task", {{"task", t.id}}, "rename_task needs the new title."},
      {"set_deadline", {{"task", t.id}, {"deadline", " "}}, "set_deadline needs the deadline in the user's words."},
      {"set_deadline", {{"task", t.id}, {"deadline", "when pigs fly"}},
       "\"when pigs fly\" could not be read as a date. Ask for a day, or a day and time."},
      {"set_deadline", {{"task", "deck"}, {"deadline", "tomorrow"}}, "Done: \"Send the deck\" is due tomorrow."},
      {"rename_task", {{"task", "deck"}, {"title", "Send the new deck"}},
       "Done: \"Send the deck\" is now \"Send the new deck\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(one_call(c.tool, c.args), c.answer) << c.tool << " " << c.args.dump();
  auto after = storage::get_task(store, t.id);
  EXPECT_EQ(after->description, "Send the new deck");
  EXPECT_EQ(after->deadline_label, "tomorrow");
  EXPECT_TRUE(after->deadline_ts.has_value());
}

TEST_F(VoiceCalls, SettledThatCountsTheOtherThingsItSettled) {
  for (const char* name : {"Acme Launch", "Acme Invoice", "Acme Office", "Borealis"})
    sql(fmt::format("INSERT INTO world_entities (name, kind, summary, status, status_since, updated_at) "
                    "VALUES ('{}', 'project', 'x', 'waiting on it', 1, 1)",
                    name));
  EXPECT_EQ(one_call("settled_that", {{"subject", "Acme"}}), "Done: settled that and 2 other thing(s) like it.");
  EXPECT_EQ(one_call("settled_that", {{"subject", "Borealis"}}),
            "Done: I will stop bringing up that Borealis waiting on it.");
  EXPECT_EQ(one_call("settled_that", {{"subject", "Acme"}}),
            "There is nothing outstanding about Acme in the briefing.");
}

}  // namespace

// ---- The screen tools ----

class VoiceScreenTools : public VoiceCalls {
 protected:
  void SetUp() override {
    VoiceCalls::SetUp();
    agent::CARD_ON_SCREEN.set(std::nullopt);
    agent::SCREEN_READING.store(false);
    app.listen("navigate", [this](const json& payload) { navigated.push_back(payload.get<std::string>()); });
  }
  void TearDown() override {
    agent::set_look_hooks({});
    agent::CARD_ON_SCREEN.set(std::nullopt);
    agent::SCREEN_READING.store(false);
    VoiceCalls::TearDown();
  }
  std::vector<std::string> navigated;
};

TEST_F(VoiceScreenTools, WhatsOnScreenNamesNimbosCardTheDrawingAndTheNotepadPieces) {
  EXPECT_EQ(one_call("whats_on_screen"), "Nothing of Nimbo's is on screen right now.");

  agent::set_look_hooks({.explanation_note = [] { return std::optional<std::string>("a board about tides"); }});
  EXPECT_EQ(one_call("whats_on_screen"), "Over their screen now: a board about tides.\n");
  agent::CARD_ON_SCREEN.set(agent::Card{clock.now_ms() - 14 * 60'000, "Plan\n1. Call the bank"});
  ASSERT_TRUE(storage::insert_nimbo_note(store, "Launch post", "one two three", "spoken", std::nullopt));
  EXPECT_EQ(one_call("whats_on_screen"),
            "Over their screen now: a board about tides.\nNimbo's card on screen now:\nPlan\n1. Call the bank"
            "\nYour pieces saved in their Notepad lately, newest first (type_saved_note types one back word for "
            "word):\n- \"Launch post\" (3 words, 0 min ago)");

  agent::set_look_hooks({});
  clock.advance_ms(61'000);  // the card is now 15 minutes old
  EXPECT_TRUE(one_call("whats_on_screen").starts_with("Nothing of Nimbo's is on screen right now.\nYour pieces"));

  // Seven recent pieces: the five newest are listed.
  const char* bodies[] = {"harbour ferry timetable", "quarterly budget review", "garden seed order",
                          "dentist appointment reminder", "conference travel plan", "piano lesson notes"};
  for (const char* body : bodies) {
    clock.advance_ms(1000);
    ASSERT_TRUE(storage::insert_nimbo_note(store, body, body, "spoken", std::nullopt));
  }
  const std::string seven = one_call("whats_on_screen");
  size_t listed = 0;
  for (size_t at = seven.find("\n- \""); at != std::string::npos; at = seven.find("\n- \"", at + 1)) ++listed;
  EXPECT_EQ(listed, 5u) << seven;
}

TEST_F(VoiceScreenTools, LookModeTakesTheScreenQuestionsWhileCirclingOrHeld) {
  bool circled = true, held = false, answer_on_release = false;
  agent::set_look_hooks({.area_circled = [&] { return circled; },
                         .hotkey_held = [&] { return held; },
                         .answer_on_release = [&] { answer_on_release = true; }});
  for (const char* tool : {"whats_on_screen", "whats_in_front"})
    EXPECT_TRUE(one_call(tool).starts_with("They circled an area with the hotkey;")) << tool;
  circled = false;
  held = true;
  EXPECT_TRUE(one_call("whats_in_front").starts_with("They are holding the hotkey and have not circled anything"));
  EXPECT_TRUE(answer_on_release) << "the question is answered when the key is let go";
}

TEST_F(VoiceScreenTools, WhatsInFrontWaitsForAReadingUnderWay) {
  agent::SCREEN_READING.store(true);
  const std::string wait =
      "Their screen is already being read; it arrives in a moment as their next message. Do not call this again: "
      "wait for it.";
  EXPECT_EQ(one_call("whats_in_front"), wait);
  EXPECT_EQ(one_call("whats_in_front"), wait);
  // Nimbo's own drawing is named before any answer of this tool.
  agent::set_look_hooks({.explanation_note = [] { return std::optional<std::string>("a board about tides"); }});
  EXPECT_EQ(one_call("whats_in_front"), "Also over their screen, Nimbo's own: a board about tides.\n" + wait);
  EXPECT_EQ(activity.back(), "Reading") << "the note stays while the reading runs";
}

TEST_F(VoiceScreenTools, ShowScreenOpensTheViewASpokenNameMeans) {
  EXPECT_EQ(one_call("show_screen", {{"screen", " open loops "}}),
            "The app now shows open loops. Describe it in a sentence or two.");
  EXPECT_EQ(one_call("show_screen", {{"screen", "Episodic-Memory"}}),
            "The app now shows Episodic-Memory. Describe it in a sentence or two.");
  EXPECT_EQ(one_call("show_screen", {{"screen", "calendar"}}),
            "There is no such screen. Use today, open_loops, meetings, memory, episodic_memory, notepad or settings.");
  EXPECT_EQ(navigated, (std::vector<std::string>{"tasks", "sessions"}));
}

TEST_F(VoiceScreenTools, CloseVisualsCountsOnlyWhatIsShownAndEmptiesTheCard) {
  ASSERT_TRUE(app.create_window({.label = "sticky", .page = "sticky.html", .visible = false}));
  bool left = false;
  agent::set_look_hooks({.leave = [&](shell::App&) { left = true; }});
  EXPECT_EQ(one_call("close_visuals"),
            "Nothing of Nimbo's was open; anything left is another app's window. Say so plainly and ask which window "
            "they mean.");
  EXPECT_TRUE(left) << "look mode is left either way";

  agent::CARD_ON_SCREEN.set(agent::Card{clock.now_ms(), "Plan"});
  ASSERT_TRUE(app.show_window("sticky"));
  EXPECT_EQ(one_call("close_visuals"), "Closed: nothing of Nimbo's is over their screen now. Say so in a few words.");
  EXPECT_FALSE(agent::CARD_ON_SCREEN.get());
  EXPECT_FALSE(app.window_visible("sticky"));
}

TEST_F(VoiceScreenTools, TheUsersTurnsLeaveOutTheLinesTheAppInjects) {
  const std::string session = *storage::open_session(store, "Nimbo Voice", "voice", kNow);
  for (const char* line : {"what's on my screen", "   [My screen (Mail) has been read. Call whats_in_front now]",
                           "[The step that ran out of time has finished after all.]", "  ", "type yes into it"})
    storage::insert_session_turn(store, session, "user", line);
  storage::insert_session_turn(store, session, "assistant", "Looking now.");
  EXPECT_EQ(agent::user_turns_of(store, session),
            (std::vector<std::string>{"what's on my screen", "type yes into it"}));
  EXPECT_TRUE(agent::user_turns_of(store, std::nullopt).empty());
}

// ---- The typing tools, where no box is reached ----

class VoiceTypingChecks : public VoiceCalls {
 protected:
  void SetUp() override {
    VoiceCalls::SetUp();
    session = *storage::open_session(store, "Nimbo Voice", "voice", kNow);
    agent::set_current_session_id(session);
    agent::LAST_READING.set(std::nullopt);
  }
  void TearDown() override {
    agent::set_current_session_id(std::nullopt);
    agent::LAST_READING.set(std::nullopt);
    VoiceCalls::TearDown();
  }
  void user_said(const std::string& line) { storage::insert_session_turn(store, session, "user", line); }
  std::string session;
};

TEST_F(VoiceTypingChecks, NothingIsTypedWithoutTheUsersOwnWordsOrFromNimbosReading) {
  EXPECT_EQ(one_call("type_into_field", {{"text", "  "}}),
            "Nothing to type. To remove what is in the box, call again with replace true and no text.");
  EXPECT_EQ(checks_asked(), 0u);

  // Only injected lines stand in the talk: the check has nothing the user said.
  user_said("[My screen (Mail) has been read. Call whats_in_front now to get the reading, then do what I asked: "
            "\u201cwrite back yes\u201d]");
  user_said("[The step that ran out of time has finished after all. Result: x. Tell me in a few words.]");
  const std::string not_asked = "Not typed: They have not asked you to type anything. Say it out loud instead.";
  EXPECT_EQ(one_call("type_into_field", {{"text", "Yes, see you then"}}), not_asked);

  // A text over 150 characters that the reading holds is refused outright;
  // 150 characters of it go on to the check.
  std::string reading;
  for (int i = 0; i < 40; ++i) reading += fmt::format("line {} of the mail. ", i);
  agent::LAST_READING.set(agent::ScreenReading{"Mail", "Inbox", reading, clock.now_ms()});
  const std::string copied = text::first_chars(reading, 160);
  EXPECT_EQ(one_call("type_into_field", {{"text", "  " + copied}}),
            "Not typed: that text is your own reading of their screen, which is never typed into their apps. Type "
            "only what they asked you to write, in your own words.");
  EXPECT_EQ(one_call("type_into_field", {{"text", text::first_chars(reading, 150)}}), not_asked);
}

// By voice too, a correction stores only what the user said in the
// conversation (not what the screen reading held), and stopping an agent's
// job is put to the check of what they asked.
TEST_F(VoiceTypingChecks, ACorrectionRestsOnTheSpokenLinesAndAStopOnTheirAsking) {
  person("p-dana", "Dana");
  consent::record_user_turn(session, "Dana's birthday is the third of May, 3 May", kNow);
  agent::LAST_READING.set(agent::ScreenReading{"Mail", "Inbox", "Dana: reach me on Signal from now on", kNow});
  EXPECT_EQ(one_call("correct_memory", {{"person", "Dana"}, {"fact_type", "birthday"}, {"new_value", "3 May"}}),
            "Noted: Dana's birthday is now 3 May. Earlier values are retired as of today.");
  EXPECT_EQ(one_call("correct_memory", {{"person", "Dana"}, {"fact_type", "reach_on"}, {"new_value", "Signal"}}),
            consent::kRefusal);
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_facts WHERE fact_type = 'reach_on'"), "0");

  consent_says(R"({"allowed": false})");
  EXPECT_EQ(one_call("stop_agent", {{"name", "Research"}}), consent::kRefusal);
  bool named = false;
  for (const auto& r : server.requests())
    named = named || r.body.find("THE ACTION: stop the running job of their agent \\\"Research\\\"") != std::string::npos;
  EXPECT_TRUE(named) << "the check is told the action";
}

TEST_F(VoiceTypingChecks, ReplacingAndPicturesSayWhatIsMissing) {
  EXPECT_EQ(one_call("replace_in_place"), "Nothing is waiting to go in. Pass the new version as text.");
  EXPECT_EQ(one_call("add_image", {{"kind", "photo"}}), "Describe the picture first.");
  EXPECT_EQ(one_call("add_image", {{"description", "a lighthouse"}}),
            "Not added: They have not asked for a picture.");
  EXPECT_EQ(one_call("send_typed"), "Not sent: They have not asked you to send anything.");
  // A take-back that finds nothing of Nimbo's says so as a failure.
  screen_look::set_typed_draft(std::nullopt);
  EXPECT_EQ(one_call("clear_typed"), "Not cleared: Nothing you typed recently is waiting in a box.");
}

// ---- The writing tools ----

class VoiceWritingTools : public VoiceCalls {
 protected:
  struct Started {
    std::string what, request, task;
    bool typed = false;
    std::optional<agent::PostAsk> post;
  };
  void SetUp() override {
    VoiceCalls::SetUp();
    agent::CARD_ON_SCREEN.set(std::nullopt);
    agent::set_work_starts(
        {.write_piece =
             [this](agent::WorkHands, std::string request, std::string task, std::optional<agent::PieceTarget> target,
                    std::optional<agent::InFlight>) {
               started.push_back({"piece", std::move(request), std::move(task), target.has_value(), std::nullopt});
             },
         .help_me_with =
             [this](agent::WorkHands, std::string task, std::string request, std::optional<agent::InFlight>) {
               started.push_back({"plan", std::move(request), std::move(task), false, std::nullopt});
             },
         .draft_x_post = [this](agent::WorkHands, agent::PostAsk ask,
                                std::optional<agent::InFlight>) { started.push_back({"post", "", "", false, ask}); }});
  }
  void TearDown() override {
    agent::set_work_starts({});
    agent::CARD_ON_SCREEN.set(std::nullopt);
    VoiceCalls::TearDown();
  }
  std::vector<Started> started;
};

TEST_F(VoiceWritingTools, APieceIsTypedOnlyWhenPlacedHereAndGoesAsAsked) {
  EXPECT_EQ(one_call("write_piece", {{"place", "here"}}), "write_piece needs the request.");
  const std::string general =
      " Do not say it will be in their voice: Nimbo has not seen enough of their own writing yet, so it is written in "
      "a general style.";
  struct Case {
    json place;
    bool typed;
  };
  for (const Case& c : {Case{" HERE ", true}, Case{"there", false}, Case{nullptr, false}}) {
    json args{{"request", "a thank-you note to the team"}, {"task", " launch "}, {"rewrites_screen", true}};
    if (!c.place.is_null()) args["place"] = c.place;
    EXPECT_EQ(one_call("write_piece", args),
              fmt::format("Started writing. It takes up to a minute; the finished piece will be {}, and you will be "
                          "told its title when it is there. Tell the user you are writing it, in a few words. Do not "
                          "recite it, and do not ask whether they want it.{}",
                          c.typed ? "typed into the app on their screen, with a copy in the Notepad"
                                  : "shown on screen and saved in the Notepad",
                          general));
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back().typed, c.typed) << c.place.dump();
    // No box text could be read: the request goes as it was asked.
    EXPECT_EQ(started.back().request, "a thank-you note to the team");
    EXPECT_EQ(started.back().task, "launch");
  }
}

TEST_F(VoiceWritingTools, HelpAnswersFromACardUnderFifteenMinutesOld) {
  agent::CARD_ON_SCREEN.set(agent::Card{clock.now_ms() - 10 * 60'000, "Plan\n1. Book the hall"});
  EXPECT_EQ(one_call("help_me_with", {{"request", "read it"}}),
            "A card is already on screen. Do NOT make another. Answer from it, out loud, in your own words -- read "
            "the part they asked about, or ask your question directly:\nPlan\n1. Book the hall");
  EXPECT_TRUE(started.empty());
  clock.advance_ms(6 * 60'000);
  EXPECT_EQ(one_call("help_me_with", {{"request", "read it"}, {"task", "hall"}}),
            "Started. A card will appear on screen in a few seconds and you will be told when it is there. Tell the "
            "user you are on it, in a few words, and do not describe the plan yet.");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].task, "hall");
  EXPECT_EQ(one_call("help_me_with"), "help_me_with needs the request.");
}

TEST_F(VoiceWritingTools, PostDraftsTakeThePlatformAsGivenAndXOtherwise) {
  EXPECT_EQ(one_call("draft_x_post", {{"topic", " "}}), "draft_x_post needs a topic.");
  one_call("draft_x_post", {{"topic", "our launch"}, {"thread", true}, {"skills", {"hooks", 3, "short"}}});
  one_call("draft_x_post", {{"topic", "our launch"}, {"platform", "LinkedIn "}, {"thread", "true"}});
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].post->topic, "our launch");
  EXPECT_EQ(started[0].post->platform, "x");
  EXPECT_TRUE(started[0].post->thread);
  EXPECT_EQ(started[0].post->skills, (std::vector<std::string>{"hooks", "short"}));
  EXPECT_EQ(started[1].post->platform, "LinkedIn ") << "passed on untrimmed";
  EXPECT_FALSE(started[1].post->thread);
}

TEST_F(VoiceWritingTools, ANoteOfThirtyWordsOrMoreIsSavedAsAPiece) {
  auto words = [](int n, const char* stem = "w") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + fmt::format("{}{}", stem, i);
    return out;
  };
  EXPECT_EQ(one_call("make_note", {{"title", "Ideas"}}), "make_note needs the text.");
  EXPECT_EQ(one_call("make_note", {{"text", words(29)}}), "Done: the note \"Note\" is saved to the Notepad and on screen.");
  EXPECT_EQ(one("SELECT count(*) FROM voice_drafts WHERE purpose = 'piece'"), "0");
  EXPECT_EQ(agent::CARD_ON_SCREEN.get()->text, "Note\n" + words(29));
  clock.advance_ms(1000);
  EXPECT_EQ(one_call("make_note", {{"title", "Ideas"}, {"text", words(30, "v")}}),
            "Done: the note \"Ideas\" is saved to the Notepad and on screen.");
  EXPECT_EQ(one("SELECT count(*) FROM voice_drafts WHERE purpose = 'piece'"), "1") << "recorded for the voice";
  auto notes = storage::list_nimbo_notes(store, 5);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].title, "Ideas");
  EXPECT_EQ(notes[0].origin, "spoken");
  EXPECT_EQ(notes[1].title, "Note");
}

// ---- Memory, mail and meeting tools ----

TEST_F(VoiceCalls, RememberStoresTheKindAskedAndAFactResetsTheProfile) {
  EXPECT_EQ(one_call("remember", {{"text", " "}}), "remember needs the text.");
  struct Case {
    json kind;
    const char* stored;
  };
  const Case cases[] = {{"ignore", "ignore"}, {"pay_attention", "emphasize"}, {"PAY_ATTENTION", "about_me"},
                        {nullptr, "about_me"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.dump());
    store.set_string_setting("profile_generated_at", "1700000000000");
    json args{{"text", "I prefer calls after 10am"}};
    if (!c.kind.is_null()) args["kind"] = c.kind;
    EXPECT_EQ(one_call("remember", args), "Remembered: \"I prefer calls after 10am\".");
    EXPECT_EQ(storage::list_instructions(store, c.stored).size(), 1u);
    EXPECT_EQ(store.get_string_setting("profile_generated_at"),
              std::string(c.stored) == "about_me" ? "0" : "1700000000000");
    for (const auto& i : storage::list_instructions(store, c.stored)) storage::remove_instruction(store, i.id);
  }
}

TEST_F(VoiceCalls, ForgetOnlyOpensTheReviewOnScreen) {
  std::vector<json> asked;
  app.listen("forget-request", [&](const json& payload) { asked.push_back(payload); });
  EXPECT_EQ(one_call("forget", {{"what", "Zed \"Z\""}}),
            "Nimbo has nothing in memory called \"Zed \\\"Z\\\"\" -- no person, project, thing or workstream by that "
            "name. Ask them to say it differently.");
  person("p-1", "Dana Reyes");
  EXPECT_EQ(one_call("forget", {{"what", "Dana Reyes"}}),
            "A review for \"Dana Reyes\" (person) is on screen listing everything that would be removed. Nothing is "
            "forgotten until the user confirms it there. Tell them to look at the screen; do not describe the list.");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (json{{"id", "p-1"}, {"kind", "person"}, {"title", "Dana Reyes"}}));
  EXPECT_EQ(one("SELECT count(*) FROM people"), "1") << "nothing is deleted by the tool";
}

TEST_F(VoiceCalls, MailNeedingAttentionListsTheTwelveNewestAndDismissesByItsId) {
  int mail_changed = 0;
  app.listen("mail-items-changed", [&](const json&) { ++mail_changed; });
  EXPECT_EQ(one_call("mail_needing_attention"), "Nothing in mail needs attention right now.");
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    storage::NewMailItem m;
    m.source_event_id = event(fmt::format("mail {}", i), kNow - 100'000 + i);
    m.app_name = "Mail";
    m.category = "reply";
    m.sender = fmt::format("Sender {}", i);
    m.summary = fmt::format("Question number {} about topic {}", i, i * 7);
    m.created_at = kNow - 100'000 + i * 1000;
    auto id = storage::insert_mail_item(store, m);
    ASSERT_TRUE(id && *id);
    ids.push_back(**id);
  }
  const std::string list = one_call("mail_needing_attention");
  EXPECT_EQ(std::ranges::count(list, '\n'), 11) << list;
  EXPECT_TRUE(list.starts_with(fmt::format("- [{}] (reply) Question number 19 about topic 133 -- from Sender 19", ids[19])))
      << list;
  EXPECT_EQ(list.find("Question number 7 "), std::string::npos) << "the eight oldest are left out";

  EXPECT_EQ(one_call("dismiss_mail_item", {{"id", "no-such-id"}}),
            "No mail item has that id; ask mail_needing_attention for the list.");
  EXPECT_EQ(mail_changed, 0);
  EXPECT_EQ(one_call("dismiss_mail_item", {{"id", ids[19]}}),
            "Done: \"Question number 19 about topic 133\" is off needs-attention.");
  EXPECT_EQ(storage::get_mail_item(store, ids[19])->state, "dismissed");
  EXPECT_EQ(mail_changed, 1);
}

TEST_F(VoiceCalls, NotesStopOnlyWhenRunningAndTheAgentsSayWhenTheyCannotBeReached) {
  EXPECT_EQ(one_call("stop_notes"), "No notes are running.");
  const std::string not_started = one_call("take_notes");
  EXPECT_TRUE(not_started.starts_with("Could not start notes: ")) << not_started;
  auto audio = std::make_shared<meeting_audio::MeetingAudio>();
  app.registry().manage(audio);
  EXPECT_EQ(one_call("stop_notes"), "No notes are running.") << "registered but not listening";
  EXPECT_EQ(one_call("list_agents"), "The agents could not be read: Not signed in.");
}

// ---- The feature tour ----

TEST_F(VoiceCalls, TheTourStartsTheSameFromTheTypedAskAndByVoice) {
  // The handle cell is set once per process: this app lives as long.
  static shell::HeadlessApp* shown = new shell::HeadlessApp;
  memory_tools::remember_app(*shown);
  ASSERT_EQ(memory_tools::app_handle(), shown);
  std::vector<std::string> events;
  const int64_t heard[] = {
      shown->listen("navigate", [&](const json& p) { events.push_back("navigate " + p.get<std::string>()); }),
      shown->listen("feature-tour", [&](const json&) { events.push_back("feature-tour"); })};
  tour::STARTED_MS = 0;
  const std::string answer =
      "The tour of what Quillet can do is on their screen now, one feature at a time; each step's line is said for "
      "them as they go. Say only a few words, such as \"Here it is, one at a time\", and do not list any features "
      "yourself.";
  EXPECT_EQ(run("show_what_i_can_do", json::object()), answer);
  EXPECT_EQ(events, (std::vector<std::string>{"navigate today", "feature-tour"}));
  EXPECT_EQ(tour::STARTED_MS.load(), clock.now_ms());
  EXPECT_EQ(one_call("show_what_i_can_do"), answer);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(activity.front(), "Showing");
  for (int64_t id : heard) shown->unlisten_for_tests(id);
  tour::STARTED_MS = 0;
}

namespace {

// A proposal made by voice is settled at once: the check's question
// withdraws the card, a card with no question is carried out (here it
// fails, Google not being connected, and the voice is told so), and the
// change tool's action picks the kind. Only the card the call made, by its
// id, is ever settled.
TEST_F(VoiceCalls, AProposalByVoiceIsCheckedThenWithdrawnOrCarriedOut) {
  actions::clear_cards_for_tests();
  const std::string proposed = "PROPOSED, NOT DONE: a card now shows the user exactly this (Email to Ann)";
  auto asks = [](std::string question) {
    return [question](std::string_view, std::string_view) -> Result<std::string> {
      return fmt::format(R"({{"ok": false, "ask": "{}"}})", question);
    };
  };
  auto fine = [](std::string_view, std::string_view) -> Result<std::string> { return std::string(R"({"ok": true})"); };
  auto older = actions::new_card(std::nullopt, "email", "Email to bo@example.com", "Plans",
                                 nlohmann::ordered_json{{"to", "bo@example.com"}}, false);
  actions::remember_card(older);
  // Answers that are no proposal, and tools that make none, pass unchanged.
  EXPECT_EQ(agent::settle_proposal(store, "draft_email", json::object(), "Who is Ann?", older.id), "Who is Ann?");
  EXPECT_EQ(agent::settle_proposal(store, "search_memory", json::object(), proposed, older.id), proposed);
  // This call made no card: the one already waiting is not this call's.
  EXPECT_EQ(agent::settle_proposal(store, "draft_email", json::object(), proposed, std::nullopt, fine, "User: mail Ann"),
            proposed);
  EXPECT_EQ(actions::card(older.id)->state, "proposed");

  auto mail = actions::new_card(std::nullopt, "email", "Email to ann@example.com", "Lunch",
                                nlohmann::ordered_json{{"to", "ann@example.com"}}, false);
  actions::remember_card(mail);
  vlog::Capture cap;
  EXPECT_EQ(agent::settle_proposal(store, "draft_email", json::object(), proposed, mail.id,
                                   asks("Ann Lee or Ann Park?"), "User: mail Ann about lunch"),
            "NOT DONE YET. Ask the user exactly this, in one short sentence: Ann Lee or Ann Park? When they confirm "
            "or correct it, call draft_email again with the right details. Nothing has changed.");
  EXPECT_EQ(actions::card(mail.id)->state, "cancelled");
  EXPECT_EQ(actions::card(older.id)->state, "proposed");
  EXPECT_NE(cap.text().find("[agent] draft_email held for a check"), std::string::npos);
  EXPECT_EQ(cap.text().find("Ann Park"), std::string::npos) << "the question is content";

  // A move card with nothing to ask is carried out; without Google it fails in words.
  auto move = actions::new_card(std::nullopt, "event_move", "Move Focus", "to 11:00", nlohmann::ordered_json::object(), false);
  auto cancel = actions::new_card(std::nullopt, "event_cancel", "Cancel Focus", "", nlohmann::ordered_json::object(), false);
  actions::remember_card(move);
  actions::remember_card(cancel);
  // An id of another kind than the tool's is not settled.
  EXPECT_EQ(agent::settle_proposal(store, "change_calendar_event", {{"action", "cancel"}}, proposed, move.id, fine,
                                   "User: move it"),
            proposed);
  EXPECT_EQ(actions::card(move.id)->state, "proposed");
  const std::string said =
      agent::settle_proposal(store, "change_calendar_event", {{"action", "move"}}, proposed, move.id, fine, "User: move it");
  EXPECT_TRUE(said.starts_with("FAILED, nothing was added: ")) << said;
  EXPECT_TRUE(said.ends_with("\nTell the user in one short sentence what was done and who it went to, by name. There "
                             "is no card and no button; never mention one."))
      << said;
  EXPECT_EQ(actions::card(move.id)->state, "failed");
  EXPECT_EQ(actions::card(cancel.id)->state, "proposed") << "only the move card was meant";
  actions::clear_cards_for_tests();
}

}  // namespace
