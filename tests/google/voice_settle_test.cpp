// Calendar cards made by voice, through the voice tool runner, against the
// Google fake and a loopback model for the check: a check that cannot be
// made creates and sends nothing, changes that e-mail guests wait for the
// user's yes, and the card carried out is the one the call just made.
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "memory/vector_store.h"
#include "tests/google/actions_fixture.h"
#include "voice/conversation_memory.h"
#include "voice/voice_calls.h"

namespace {

using actions_test::json;
using actions_test::chat_reply;
using testsupport::Reply;

constexpr const char* kInvite = R"({"title": "Lunch", "start": "2026-03-04T12:00", "attendees": ["sam@example.com"]})";
constexpr const char* kAlone = R"({"title": "Focus", "start": "2026-03-04T09:00"})";
constexpr const char* kCancel = R"({"action": "cancel", "event": "lunch", "date": "2026-03-05"})";

class VoiceSettle : public actions_test::Proposals {
 protected:
  void SetUp() override {
    Proposals::SetUp();
    if (IsSkipped()) return;
    app.registry().manage(std::shared_ptr<vector_store::VectorStore>(&vectors, [](vector_store::VectorStore*) {}));
    clock.set_now_ms(at("2026-03-02T09:00"));
    for (agent::Ring* ring : {&agent::USER_RING, &agent::SPOKEN_RING}) {
      std::lock_guard lock(ring->mutex);
      ring->entries.clear();
    }
    // A lunch with Sam on the mirror and on the fake, for the cancellations.
    storage::google::GcalEvent e;
    e.id = "primary|lunch1";
    e.calendar_id = "primary";
    e.title = "Lunch";
    e.start_ms = at("2026-03-05T12:00");
    e.end_ms = e.start_ms + 3'600'000;
    e.attendees = "Sam Lee <sam@example.com>";
    storage::upsert_gcal_event(db, e);
    fake.state({{"events", {{"primary", {{{"id", "lunch1"}, {"summary", "Lunch"}}}}}}});
    heard("put lunch with Sam on Wednesday at noon, or cancel Thursday's lunch");
    check_says(Reply::json(200, chat_reply(R"({"ok": true})")));
    model.set_responder([this](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
      if (r.header("x-nimbo-purpose") != "voice_check") return std::nullopt;
      if (during_check) during_check();
      std::lock_guard lock(reply_mutex);
      return check_reply;
    });
  }
  void TearDown() override {
    model.set_responder({});
    Proposals::TearDown();
  }
  void check_says(Reply reply) {
    std::lock_guard lock(reply_mutex);
    check_reply = std::move(reply);
  }
  // The user's words as the conversation hears them, a second later.
  void heard(const std::string& words) {
    clock.advance_ms(1000);
    agent::USER_RING.push(words, clock.now_ms());
  }
  std::string call(const std::string& tool, const char* args) {
    clock.advance_ms(1000);
    return agent::resolve_tool(app, tool, json::parse(args));
  }
  // What reached Google's calendar: creations and deletions.
  std::vector<std::string> calendar_writes() {
    std::vector<std::string> out;
    for (const auto& w : fake.call("/_writes"))
      if (w.value("path", "").starts_with("/calendar/")) out.push_back(w.value("method", "") + " " + w.value("path", ""));
    return out;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& c : actions::cards_where([](const actions::PendingAction&) { return true; }))
      out.push_back(c.kind + ":" + c.state);
    return out;
  }

  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  std::mutex reply_mutex;
  Reply check_reply = Reply::with(503);
  std::function<void()> during_check;
};

TEST_F(VoiceSettle, ACheckThatCannotBeMadeCreatesAndSendsNothing) {
  struct Case {
    const char* what;
    Reply reply;
  };
  const Case cases[] = {
      {"no answer at all", Reply::raw("")},
      {"an empty answer", Reply::json(200, chat_reply(""))},
      {"a model error", Reply::with(500, "down")},
      {"bad JSON", Reply::json(200, chat_reply(R"({"ok": tru)"))},
      {"ok as text", Reply::json(200, chat_reply(R"({"ok": "true"})"))},
      {"a no without its question", Reply::json(200, chat_reply(R"({"ok": false})"))},
  };
  struct Call {
    const char* tool;
    const char* args;
    const char* withdrawn;
  };
  const Call calls[] = {{"create_calendar_event", kInvite, "event:cancelled"},
                        {"create_calendar_event", kAlone, "event:cancelled"},
                        {"change_calendar_event", kCancel, "event_cancel:cancelled"}};
  for (const auto& c : cases)
    for (const auto& k : calls) {
      SCOPED_TRACE(fmt::format("{}: {} {}", c.what, k.tool, k.args));
      actions::clear_cards_for_tests();
      check_says(c.reply);
      const std::string said = call(k.tool, k.args);
      EXPECT_TRUE(said.starts_with("NOT DONE: I couldn't double-check this")) << said;
      EXPECT_EQ(states(), std::vector<std::string>{k.withdrawn});
    }
  EXPECT_EQ(calendar_writes(), std::vector<std::string>{});
  // The same call with a check that says yes does reach Google: the table
  // above would have seen it.
  check_says(Reply::json(200, chat_reply(R"({"ok": true})")));
  EXPECT_TRUE(call("create_calendar_event", kAlone).starts_with("DONE: Added to your Google Calendar.")) << states().back();
  EXPECT_EQ(calendar_writes().size(), 1u);
}

// Invitations and cancellations e-mail the guests: the card is put to the
// user as a question, and only the same card asked for again after they
// spoke is carried out.
TEST_F(VoiceSettle, ChangesThatMailGuestsWaitForTheUsersYes) {
  const std::string asked = call("create_calendar_event", kInvite);
  EXPECT_TRUE(asked.starts_with("NOT DONE YET. Ask the user exactly this, in one short sentence: Shall I add Lunch, "))
      << asked;
  EXPECT_NE(asked.find(" to your calendar and email the invitation to "), std::string::npos) << asked;
  EXPECT_TRUE(asked.ends_with("When they confirm or correct it, call create_calendar_event again with the right "
                              "details. Nothing has changed."))
      << asked;
  // Called again before they said anything: still a question.
  EXPECT_TRUE(call("create_calendar_event", kInvite).starts_with("NOT DONE YET.")) << "no yes yet";
  heard("yes");
  // A yes to one card does not carry out another.
  EXPECT_TRUE(call("create_calendar_event", R"({"title": "Lunch", "start": "2026-03-04T13:00", "attendees": ["sam@example.com"]})")
                  .starts_with("NOT DONE YET."));
  EXPECT_EQ(calendar_writes(), std::vector<std::string>{});
  heard("yes");
  const std::string done =
      call("create_calendar_event", R"({"title": "Lunch", "start": "2026-03-04T13:00", "attendees": ["sam@example.com"]})");
  EXPECT_TRUE(done.starts_with("DONE: Added to your Google Calendar.")) << done;
  ASSERT_EQ(calendar_writes(), std::vector<std::string>{"POST /calendar/v3/calendars/primary/events"});

  const std::string cancel = call("change_calendar_event", kCancel);
  EXPECT_TRUE(cancel.starts_with("NOT DONE YET. Ask the user exactly this, in one short sentence: Shall I cancel "
                                 "Lunch"))
      << cancel;
  EXPECT_NE(cancel.find(" and email the guests that it is cancelled?"), std::string::npos) << cancel;
  EXPECT_EQ(calendar_writes().size(), 1u);
  heard("yes, cancel it");
  EXPECT_TRUE(call("change_calendar_event", kCancel).starts_with("DONE: Cancelled on your Google Calendar."));
  EXPECT_EQ(calendar_writes().back(), "DELETE /calendar/v3/calendars/primary/events/lunch1");
  EXPECT_EQ(calendar_writes().size(), 2u);
}

// An older card of the same kind waits (typed in a chat), and another is
// proposed while the check runs: the one carried out is the one this call
// made.
TEST_F(VoiceSettle, TheCardCarriedOutIsTheOneThisCallMade) {
  auto older = actions::new_card(std::string("chat-9"), "event", "Google Calendar · Dentist", "Dentist",
                                 {{"title", "Dentist"}, {"start", "2026-03-06T09:00:00+00:00"},
                                  {"end", "2026-03-06T10:00:00+00:00"}, {"attendees", json::array()}},
                                 false);
  actions::remember_card(older);
  std::optional<actions::PendingAction> newer;
  during_check = [&] {
    if (newer) return;
    newer = actions::new_card(std::string("chat-9"), "event", "Google Calendar · Gym", "Gym",
                              {{"title", "Gym"}, {"start", "2026-03-07T09:00:00+00:00"},
                               {"end", "2026-03-07T10:00:00+00:00"}, {"attendees", json::array()}},
                              false);
    actions::remember_card(*newer);
  };
  const std::string done = call("create_calendar_event", kAlone);
  EXPECT_TRUE(done.starts_with("DONE: Added to your Google Calendar. (Google Calendar · Focus, ")) << done;
  ASSERT_TRUE(newer);
  EXPECT_EQ(actions::card(older.id)->state, "proposed");
  EXPECT_EQ(actions::card(newer->id)->state, "proposed");
  const auto writes = fake.call("/_writes");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["body"]["summary"], "Focus");
}

}  // namespace
