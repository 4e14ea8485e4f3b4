// The windows' loop and mail-item commands and the voice tools' loop
// operations, through the registry on a real database.
#include <gtest/gtest.h>

#include "commands/loop_commands.h"
#include "commands/review_signals.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/sql.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'741'000'000'000;

class LoopCommands : public command_test::CommandFixture {
 protected:
  LoopCommands() {
    vclock::install(&clock);
    commands::register_loop_commands(reg);
    commands::register_review_commands(reg);
    for (const char* name : {"tasks-changed", "review-changed", "navigate", "open-agent"})
      app.listen(name, [this, name](const json&) {
        std::lock_guard lock(order_mu);
        order.push_back(name);
      });
    record("tasks-changed");
    record("mail-items-changed");
  }
  ~LoopCommands() override { vclock::install(nullptr); }

  storage::Task add(const std::string& description) {
    storage::NewTask n;
    n.description = description;
    n.source_app_name = "Slack";
    n.source_snippet = "s";
    n.confidence = "high";
    return storage::insert_task_at(*db, n);
  }
  std::string mail(const std::string& summary, int64_t at = kNow) {
    storage::NewMailItem m;
    m.source_event_id =
        storage::insert_event(*db, "Mail", std::nullopt, std::nullopt, "ax", summary, summary,
                              static_cast<int64_t>(summary.size()), 0, 0, 0.5)
            .second;
    m.app_name = "Mail";
    m.category = "action";
    m.sender = "Passport Office";
    m.summary = summary;
    m.raw_excerpt = "Your passport expires in March.";
    m.created_at = at;
    return **storage::insert_mail_item(*db, m);
  }
  void exec(const std::string& batch) {
    auto guard = db_lock::lock(db->db());
    ASSERT_TRUE(storage::sql::exec(guard.conn(), batch.c_str()));
  }
  int64_t count(const std::string& table) {
    auto guard = db_lock::lock(db->db());
    return std::stoll(**storage::sql::query_text(guard.conn(), "SELECT COUNT(*) FROM " + table));
  }
  std::string status(const std::string& id) { return storage::get_task(*db, id)->status; }
  std::string arg_id(const std::string& id) { return json{{"id", id}}.dump(); }

  std::string signal(const std::string& kind, const std::string& task_id, std::optional<bool> confirmed) {
    storage::log_review_signal(*db, kind, task_id, "the loop", "evidence", "Docs", std::nullopt, std::nullopt,
                               confirmed);
    auto guard = db_lock::lock(db->db());
    return **storage::sql::query_text(guard.conn(), "SELECT id FROM review_signals ORDER BY rowid DESC LIMIT 1");
  }
  std::vector<std::string> take_order() {
    std::lock_guard lock(order_mu);
    return std::exchange(order, {});
  }

  vclock::ManualClock clock{kNow};
  std::mutex order_mu;
  std::vector<std::string> order;
};

TEST_F(LoopCommands, HandChangesWriteTheLoopAndAlwaysTellTheWindows) {
  auto t = add("Send the landlord the lease");
  ok("mark_task_done", arg_id(t.id));
  EXPECT_EQ(status(t.id), "done");
  ok("reopen_task", arg_id(t.id));
  EXPECT_EQ(status(t.id), "open");
  ok("snooze_task", json{{"id", t.id}, {"untilTs", kNow + 5000}}.dump());
  EXPECT_EQ(status(t.id), "snoozed");
  EXPECT_EQ(*storage::get_task(*db, t.id)->snoozed_until, kNow + 5000);
  // An unknown id changes nothing and still emits.
  ok("mark_task_done", arg_id("nope"));
  EXPECT_EQ(emitted("tasks-changed").size(), 4u);
}

TEST_F(LoopCommands, VoiceOperationsOnLoops) {
  auto t = add("Call the bank about the card");
  EXPECT_TRUE(commands::rename_task_by_voice(app, *db, t.id, "Call the bank"));
  EXPECT_FALSE(commands::rename_task_by_voice(app, *db, "nope", "x"));
  EXPECT_EQ(emitted("tasks-changed").size(), 2u);

  EXPECT_EQ(commands::set_deadline_by_voice(app, *db, t.id, "   ").error(),
            "set_deadline needs the deadline in the user's words.");
  EXPECT_EQ(commands::set_deadline_by_voice(app, *db, t.id, " sometime ").error(),
            "\"sometime\" could not be read as a date. Ask for a day, or a day and time.");
  EXPECT_EQ(commands::set_deadline_by_voice(app, *db, "nope", "tomorrow").error(), "That task no longer exists.");
  EXPECT_EQ(emitted("tasks-changed").size(), 2u);
  auto dated = commands::set_deadline_by_voice(app, *db, t.id, "tomorrow");
  ASSERT_TRUE(dated) << dated.error();
  EXPECT_EQ(dated->deadline_label, "tomorrow");
  EXPECT_TRUE(dated->deadline_ts);

  auto same = commands::add_task_by_voice(app, *db, " call the bank ", std::nullopt, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<commands::AlreadyOpen>(same));
  EXPECT_EQ(std::get<commands::AlreadyOpen>(same).task.id, t.id);
  storage::snooze_task(*db, t.id, kNow + 1000);
  auto fresh = commands::add_task_by_voice(app, *db, "call the bank", " whenever ", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<commands::Added>(fresh));
  const auto& added = std::get<commands::Added>(fresh).task;
  EXPECT_NE(added.id, t.id);
  auto stored = *storage::get_task(*db, added.id);
  EXPECT_EQ(stored.source_app_name, "Nimbo Voice");
  EXPECT_EQ(stored.source_snippet, "call the bank");
  EXPECT_EQ(stored.deadline_label, "whenever");
  EXPECT_EQ(stored.deadline_ts, std::nullopt);
}

TEST_F(LoopCommands, MailItemsAreListedKeptDismissedAndPromoted) {
  const std::string older = mail("Renew the passport before March", kNow - 1000);
  const std::string newer = mail("Book the flights", kNow);
  EXPECT_EQ(ok("list_mail_items", R"({"states":[]})"), json::array());
  ok("keep_mail_item", arg_id(older));
  auto listed = ok("list_mail_items", R"({"states":["pending","kept"]})");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], newer);
  EXPECT_EQ(listed[1]["state"], "kept");
  ok("dismiss_mail_item", arg_id("nope"));
  EXPECT_EQ(emitted("mail-items-changed").size(), 2u);

  auto loop = ok("promote_mail_item", arg_id(older));
  EXPECT_EQ(loop["description"], "Renew the passport before March");
  EXPECT_EQ(loop["source_app_name"], "Mail");
  EXPECT_EQ(loop["source_snippet"], "Your passport expires in March.");
  EXPECT_EQ(loop["status"], "open");
  auto item = *storage::get_mail_item(*db, older);
  EXPECT_EQ(item.state, "promoted");
  EXPECT_EQ(item.promoted_task_id, loop["id"].get<std::string>());
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  // Promoting again makes a second loop and points the item at it.
  auto again = ok("promote_mail_item", arg_id(older));
  EXPECT_NE(again["id"], loop["id"]);
  EXPECT_EQ(storage::get_mail_item(*db, older)->promoted_task_id, again["id"].get<std::string>());
  EXPECT_EQ(ok("promote_mail_item", arg_id("nope")), nullptr);
  EXPECT_EQ(emitted("tasks-changed").size(), 2u);
}

TEST_F(LoopCommands, AFailedPromotionLeavesNeitherALoopNorAMarkedItem) {
  const std::string id = mail("Renew the passport before March");
  const int64_t loops = count("tasks");
  exec("CREATE TRIGGER no_promote BEFORE UPDATE ON mail_items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_THROW(commands::promote_mail_item(app, *db, id), std::exception);
  EXPECT_EQ(count("tasks"), loops);
  EXPECT_EQ(storage::get_mail_item(*db, id)->state, "pending");
  EXPECT_TRUE(emitted("tasks-changed").empty());
}

TEST_F(LoopCommands, ReviewAnswersCarryOutTheProposalThenMarkTheSignal) {
  using V = std::vector<std::string>;
  auto t = add("Finish the deck");
  // A null answer only marks the signal, keeping its verdict.
  const std::string looked = signal("document_finished_proposed", t.id, true);
  const json waiting = ok("list_review_signals", R"({"includeReviewed":false})");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["id"], looked);
  EXPECT_EQ(waiting[0]["reviewed"], false);
  EXPECT_EQ(waiting[0]["source_window_title"], nullptr);
  EXPECT_EQ(ok("mark_review_signal_reviewed", arg_id(looked)), nullptr);
  EXPECT_EQ(ok("list_review_signals", R"({"includeReviewed":false})"), json::array());
  EXPECT_EQ(ok("list_review_signals", R"({"includeReviewed":true})").at(0)["confirmed"], true);
  auto kept = *storage::get_review_signal(*db, looked);
  EXPECT_TRUE(kept.reviewed);
  EXPECT_EQ(kept.confirmed, true);
  EXPECT_EQ(status(t.id), "open");
  EXPECT_EQ(take_order(), (V{"review-changed"}));

  // False on another kind changes nothing but the mark.
  const std::string situation = signal("situation_done_proposed", t.id, std::nullopt);
  ok("mark_review_signal_reviewed", json{{"id", situation}, {"confirmed", false}}.dump());
  EXPECT_EQ(status(t.id), "open");
  EXPECT_EQ(storage::get_review_signal(*db, situation)->confirmed, false);
  take_order();

  // True on a finished document closes the loop before the list refreshes.
  const std::string finished = signal("document_finished_proposed", t.id, std::nullopt);
  ok("mark_review_signal_reviewed", json{{"id", finished}, {"confirmed", true}}.dump());
  EXPECT_EQ(status(t.id), "done");
  EXPECT_EQ(take_order(), (V{"tasks-changed", "review-changed"}));

  // A disputed close confirmed reopens the loop.
  const std::string disputed = signal("disputed_resolution", t.id, std::nullopt);
  ok("mark_review_signal_reviewed", json{{"id", disputed}, {"confirmed", true}}.dump());
  EXPECT_EQ(status(t.id), "open");

  EXPECT_EQ(rejected("send_task_to_agent", arg_id("nope")), "that task no longer exists");
  EXPECT_EQ(rejected("export_training_data"), "the training export exists in the staging build only");
  EXPECT_EQ(rejected("export_replay_prompts"), "the replay export exists in the staging build only");

  ok("open_agent_in_main", R"({"agentId":"agent-7"})");
  take_order();
  commands::open_agent_in_main(app, "agent-7");
  EXPECT_EQ(take_order(), (V{"navigate", "open-agent"}));
}

TEST_F(LoopCommands, ThePagesListsCheckInsEventsAndMessages) {
  for (const char* who : {"Ann", "Bo", "Cy", "Di"}) {
    auto t = add(std::string("Call with ") + who);
    storage::save_checkin_judgement(*db, t.id, true, "Call?", "b", "How did it go?", kNow, kNow);
    storage::set_checkin_state(*db, t.id, storage::checkin_store::CheckInState::Ready);
  }
  const json checkins = ok("list_checkins");
  ASSERT_EQ(checkins.size(), 3u);
  EXPECT_EQ(checkins[0]["question"], "How did it go?");
  EXPECT_EQ(checkins[0]["state"], "ready");
  EXPECT_EQ(ok("artifact_work"), json::array());

  for (int i = 0; i < 201; ++i) {
    const std::string text = "line " + std::to_string(i);
    storage::insert_event(*db, "Notes", std::nullopt, std::nullopt, "ax", text, text, 6, 0, 0, 0.5);
  }
  const json events = ok("list_events");
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events[0]["content"], "line 200");

  auto conv = *storage::upsert_conversation(*db, "Slack", "slack:ann", "Ann", std::nullopt, kNow);
  for (int64_t at : {kNow, kNow - 1000}) {
    storage::NewMessage m;
    m.sender = "Ann";
    m.direction = "incoming";
    m.text = "sent at " + std::to_string(at);
    m.ts_utc = at;
    ASSERT_TRUE(storage::insert_message_full(*db, conv, m));
  }
  const json messages = ok("get_conversation_messages", json{{"conversationId", conv}}.dump());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["ts_utc"], kNow - 1000);
  EXPECT_EQ(ok("get_conversation_messages", R"({"conversationId":"none"})"), json::array());
}

TEST_F(LoopCommands, ARemindTimeIsStoredAsItComesAndAlwaysTold) {
  const std::string id = mail("Renew the passport before March");
  ok("remind_mail_item_later", json{{"id", id}, {"remindAt", kNow - 60'000}}.dump());
  auto item = *storage::get_mail_item(*db, id);
  EXPECT_EQ(item.state, "remind_pending");
  EXPECT_EQ(item.remind_at, kNow - 60'000);
  ok("remind_mail_item_later", R"({"id":"none","remindAt":1})");
  EXPECT_EQ(emitted("mail-items-changed").size(), 2u);
  EXPECT_EQ(rejected("remind_mail_item_later", json{{"id", id}, {"remindAt", 1.5}}.dump()),
            "invalid args `remindAt` for command `remind_mail_item_later`: invalid type: floating point `1.5`, "
            "expected i64");
}

}  // namespace
