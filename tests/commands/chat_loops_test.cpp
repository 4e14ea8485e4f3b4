// The chat's own loop answers: how the summary narrows, how spoken loop
// changes pick their loop and ask back, the snooze times under a zone with
// a clock change, the messages answer and the spoken summary question.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/chat_loops.h"
#include "commands/shared_pieces.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"
#include "tests/commands/command_fixture.h"

namespace {

// Friday 23 October 2026, 12:00 in London (summer time; it ends on the 25th).
constexpr int64_t kFridayNoon = 1'792'753'200'000;
constexpr int64_t kHour = 3'600'000;

class ChatLoops : public command_test::CommandFixture {
 protected:
  ChatLoops() {
    const char* tz = std::getenv("TZ");
    if (tz) old_tz = tz;
    setenv("TZ", "Europe/London", 1);
    tzset();
    vclock::install(&clock);
    commands::reset_loop_actions_for_tests();
  }
  ~ChatLoops() override {
    vclock::install(nullptr);
    if (old_tz) setenv("TZ", old_tz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  storage::Task add(const std::string& description, const std::string& app = "Slack",
                    std::optional<std::string> contact = std::nullopt, const std::string& kind = "task") {
    storage::NewTask n;
    n.description = description;
    n.source_app_name = app;
    n.source_snippet = "snippet";
    n.confidence = "high";
    n.at = clock.now_ms() - 1000 * static_cast<int64_t>(++added);
    auto t = storage::insert_task_at(*db, n);
    if (contact || kind != "task") storage::set_task_contact_and_kind(*db, t.id, contact.value_or(""), kind);
    return *storage::get_task(*db, t.id);
  }
  std::string status(const storage::Task& t) { return storage::get_task(*db, t.id)->status; }

  commands::ChatReply act(const std::string& question, std::optional<std::string> ref,
                          const std::string& action = "done") {
    commands::IntentRecord r;
    r.intent = "action";
    r.action = action;
    r.task_ref = std::move(ref);
    return commands::spoken_loop_action(*db, r, question, "chat-1");
  }

  std::optional<std::string> old_tz;
  vclock::ManualClock clock{kFridayNoon};
  int added = 0;
};

std::vector<std::string> descriptions(const commands::ChatReply& r) {
  std::vector<std::string> out;
  if (r.summary)
    for (const auto& t : r.summary->tasks) out.push_back(t.description);
  return out;
}

TEST_F(ChatLoops, TheSummaryNarrowsByWordsAppPersonAndSide) {
  add("Send Ann the invoice", "Slack", "Ann Berg");
  add("Review the budget", "Mail");
  add("Ann owes the signed lease", "WhatsApp", "Ann Berg", "followup");
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  struct Case {
    std::optional<std::string> ref, person, side;
    std::vector<std::string> apps;
    std::string kind;
    std::optional<std::string> answer;
    size_t shown;
  };
  const std::vector<Case> cases = {
      {"invoice", {}, {}, {}, "tasks", {}, 1},
      // Only short or excluded words: no narrowing.
      {"any of the tasks", {}, {}, {}, "tasks", {}, 3},
      {"passport", {}, {}, {}, "chat", "Nothing open matching \"passport\".", 0},
      // With an app named, words that match nothing are ignored.
      {"passport", {}, {}, {"slack"}, "tasks", {}, 1},
      {{}, {}, {}, {"Teams"}, "chat", "Nothing open from Teams right now.", 0},
      {{}, {}, {}, {"Teams", "Zoom"}, "chat", "Nothing open from Teams or Zoom right now.", 0},
      {{}, "Ann", "mine", {}, "tasks", "You owe Ann 1 thing:", 1},
      {{}, "Ann", "theirs", {}, "tasks", "You're waiting on Ann for 1 thing:", 1},
      {{}, "Ann", {}, {}, "tasks", "2 things open with Ann:", 2},
      // Theirs without a person: the followups only, no header.
      {{}, {}, "theirs", {}, "tasks", {}, 1},
  };
  for (const auto& c : cases) {
    commands::IntentRecord r;
    r.intent = "tasks";
    r.task_ref = c.ref;
    r.person = c.person;
    r.side = c.side;
    auto reply = commands::loop_summary_answer(&app, *db, vectors, r, c.apps, "q", "chat-1");
    SCOPED_TRACE(c.ref.value_or("") + "/" + c.person.value_or("") + "/" + c.side.value_or(""));
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.answer, c.answer);
    EXPECT_EQ(descriptions(reply).size(), c.shown);
  }
}

TEST_F(ChatLoops, AmbiguousWordsAskWhichOneAndAPositionAnswersIt) {
  auto a = add("Pay the electricity invoice");
  auto b = add("Pay the water invoice");
  EXPECT_EQ(*act("mark the invoice done", "invoice").answer,
            "Which one -- \"Pay the electricity invoice\" or \"Pay the water invoice\"?");
  // An answer without a choice leaves the question pending.
  EXPECT_EQ(*act("hmm", {}).answer, "Which task do you mean?");
  EXPECT_EQ(*act("the second", {}).answer, "Done -- \"Pay the water invoice\" is off your plate.");
  EXPECT_EQ(status(a), "open");
  EXPECT_EQ(status(b), "done");
  // The choice is used up.
  EXPECT_EQ(*act("the first", {}).answer, "Which task do you mean?");
}

TEST_F(ChatLoops, YesConfirmsADidYouMeanAndThreeDonesUseTheThreeWordings) {
  auto lease = add("Sign the lease renewal");
  EXPECT_EQ(*act("done with lease papers", "lease papers").answer, "Did you mean \"Sign the lease renewal\"?");
  EXPECT_EQ(*act("yes that", {}).answer, "Done -- \"Sign the lease renewal\" is off your plate.");
  EXPECT_EQ(status(lease), "done");
  add("Call the bank");
  add("Book the dentist");
  EXPECT_EQ(*act("called the bank", "bank").answer, "Marked it. \"Call the bank\" is closed.");
  EXPECT_EQ(*act("booked the dentist", "dentist").answer, "\"Book the dentist\" -- done.");
  // Adds share the counter and start the round again.
  EXPECT_EQ(*act("add water the plants", "water the plants", "add").answer,
            "Added -- \"water the plants\" is on the list.");
  EXPECT_EQ(*act("add it", "ab", "add").answer, "What should the task say?");
  EXPECT_EQ(*act("done", "the one").answer, "Which task do you mean? Say a word or two from it.");
  EXPECT_EQ(*act("done", "passport").answer, "I couldn't find an open task matching \"passport\".");
}

TEST_F(ChatLoops, SnoozeTimesFollowTheLocalClockAcrossTheChange) {
  struct Case {
    int64_t now;
    std::string question;
    int64_t until;
    std::string label;
  };
  const int64_t sat_2130 = 1'792'873'800'000;  // Saturday 24th, 21:30 summer time
  const std::vector<Case> cases = {
      // Friday said on a Friday: next Friday 09:00, now in winter time.
      {kFridayNoon, "snooze it till friday", 1'793'350'800'000, "till Friday morning"},
      {sat_2130, "snooze for 2 days", sat_2130 + 48 * kHour, "for 2 days"},
      {sat_2130, "snooze it tonight", 1'792'918'800'000, "till tomorrow morning"},
      {kFridayNoon, "snooze it tonight", kFridayNoon + 8 * kHour, "till this evening"},
      {kFridayNoon, "snooze it 1 hr", kFridayNoon + kHour, "for 1 hour"},
      {kFridayNoon, "snooze it till the weekend", kFridayNoon + 22 * kHour, "till the weekend"},
      {sat_2130, "snooze it till the weekend", 1'792'918'800'000 + kHour, "till the weekend"},
      {kFridayNoon, "later please", kFridayNoon + 3 * kHour, "for a few hours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    auto s = commands::snooze_from_question(c.question, c.now);
    EXPECT_EQ(s.until, c.until);
    EXPECT_EQ(s.label, c.label);
  }
  auto t = add("Renew the passport");
  EXPECT_EQ(*act("snooze the passport till friday", "passport", "snooze").answer,
            "Snoozed \"Renew the passport\" till Friday morning.");
  EXPECT_EQ(*storage::get_task(*db, t.id)->snoozed_until, 1'793'350'800'000);
}

TEST_F(ChatLoops, LocalTimeTakesTheEarlierOfTwoAndNoneOfAMissingHour) {
  auto day = [](int year, int month, int mday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    return t;
  };
  // 01:00 happens twice on 25 October; the summer-time one comes first.
  EXPECT_EQ(commands::local_time_at(day(2026, 10, 25), 1), 1'792'888'200'000 - 30 * 60'000);
  // 01:00 does not happen on 29 March.
  EXPECT_EQ(commands::local_time_at(day(2026, 3, 29), 1), std::nullopt);
  auto later = commands::add_local_days(day(2026, 10, 31), 86'400);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->tm_mon, 10);
  EXPECT_EQ(later->tm_mday, 1);
}

TEST_F(ChatLoops, MessagesLeaveOutNoiseAndCutLongTextsOnACharacter) {
  auto conv = storage::upsert_conversation(*db, "Slack", "k1", "General", std::nullopt, kFridayNoon);
  ASSERT_TRUE(conv);
  auto put = [&](std::optional<std::string> sender, std::string text, int64_t at) {
    storage::NewMessage m;
    m.sender = std::move(sender);
    m.direction = "incoming";
    m.text = std::move(text);
    m.ts_utc = at;
    ASSERT_TRUE(storage::insert_message_full(*db, *conv, m));
  };
  const std::string ninety(90, 'a');
  // 89 bytes and a two-byte letter: the 91st byte cannot be cut in half.
  const std::string ninety_one = std::string(89, 'b') + "\u00e9";
  put("Ann", ninety, kFridayNoon - 1000);
  put("Bo", ninety_one, kFridayNoon - 2000);
  put("AX-56161", "Your order has shipped", kFridayNoon - 3000);
  put("Shop", "Your footprint report is ready", kFridayNoon - 4000);
  put("Landlord", "Your order has shipped", kFridayNoon - 5000);
  auto reply = commands::latest_messages_answer(*db, {"slack"});
  EXPECT_EQ(*reply.answer, "Latest from slack: Ann: " + ninety + ". Bo: " + std::string(89, 'b') +
                               "\u2026. Landlord: Your order has shipped");
  EXPECT_EQ(*commands::latest_messages_answer(*db, {"Teams"}).answer,
            "I haven't seen any messages from Teams yet.");
  EXPECT_TRUE(commands::latest_messages_answer(*db, {}).answer->starts_with("Here's the latest. Ann on Slack: "));
}

TEST_F(ChatLoops, DetailDescribesTheLaterOfTwoEqualLoops) {
  add("Draft the report for Tim", "Mail");
  auto later = add("Send the report", "Docs", "Maya");
  commands::IntentRecord r;
  r.task_ref = "report";
  // List order is newest first; the loop added second is older, so later.
  EXPECT_EQ(*commands::loop_detail_answer(*db, r).answer, "\"Send the report\", from Docs, with Maya.");
  r.task_ref.reset();
  EXPECT_EQ(*commands::loop_detail_answer(*db, r).answer, "Which task do you want to know about?");
  (void)later;
}

TEST_F(ChatLoops, TheSpokenSummaryAnswersOnlyPlainPlateQuestions) {
  EXPECT_EQ(commands::task_summary_for_voice(*db, "what's on my plate")->open_count, 0);
  add("Reply to Ann about the venue", "WhatsApp", "Ann Berg");
  add("Review the budget", "Mail", "Tomas");
  struct Case {
    std::string question;
    std::optional<size_t> shown;
  };
  const std::vector<Case> cases = {
      {"what's on my plate", 2},
      {"what's on my plate in whatsapp", 1},
      {"any tasks for tomas", 1},
      // App wins over person.
      {"tasks from tomas on whatsapp", 1},
      {"mark the overdue one", std::nullopt},
      {"tell me about that deadline", std::nullopt},
      {"how was your day", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    auto s = commands::task_summary_for_voice(*db, c.question);
    ASSERT_EQ(s.has_value(), c.shown.has_value());
    if (s) {
      EXPECT_EQ(s->tasks.size(), *c.shown);
    }
  }
  EXPECT_EQ(commands::task_summary_for_voice(*db, "tasks from tomas on whatsapp")->tasks[0].source_app_name,
            "WhatsApp");
}

TEST(SharedPieces, PersonWordsMatchInOneField) {
  storage::Task t;
  t.contact = "Dr. Ann BERG (work)";
  t.description = "Call Ann";
  storage::Task split;
  split.contact = "Ann";
  split.description = "Email Berg";
  struct Match {
    const storage::Task* task;
    std::string query;
    bool matches;
  };
  for (const auto& c : std::vector<Match>{{&t, "ann berg", true},
                                          {&split, "ann berg", false},
                                          {&split, "berg", true},
                                          {&t, "an", false},
                                          {&t, "?!", false}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(commands::task_matches_words(*c.task, c.query), c.matches);
  }
}

}  // namespace

namespace {

TEST_F(ChatLoops, VocabularyHintsAreTheUsersWordsMostUsedFirst) {
  const int64_t at = 1'700'000'000'000;
  storage::vocab_learn(*db, "word", "Kubernetes", "", "you", "", "on", at);
  storage::vocab_learn(*db, "word", "Quillet", "", "you", "", "on", at);
  storage::vocab_learn(*db, "word", "Quillet", "", "you", "", "on", at + 1);
  storage::vocab_learn(*db, "shortcut", "brb", "", "you", "", "on", at);
  storage::vocab_learn(*db, "word", "Zephyr", "", "you", "", "off", at);
  EXPECT_EQ(commands::vocab_hints(*db, 16), (std::vector<std::string>{"Quillet", "Kubernetes"}));
  EXPECT_EQ(commands::vocab_hints(*db, 1), (std::vector<std::string>{"Quillet"}));
}

}  // namespace
