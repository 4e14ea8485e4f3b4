// Reply, call-back and follow-up loops, and closing them on answers.
#include "core/log.h"
#include "storage/loops/loops.h"
#include "tasks_fixture.h"

namespace {

using namespace tasks_test;
using ReplyLoopsTest = LoopStoreTest;

constexpr int64_t kDay = 86'400'000;

TEST_F(ReplyLoopsTest, SecondMessageRefreshesTheOpenReplyLoopAndNeverMovesItBack) {
  EXPECT_TRUE(storage::upsert_reply_item(s, "Slack", "Ann", "Ann", "Can you review the draft?", std::nullopt, 1000,
                                  std::nullopt, std::nullopt, "asked a question"));
  EXPECT_EQ(one("SELECT description, kind, confidence, reasoning, created_at, updated_at FROM tasks"),
            fmt::format("Reply to Ann|reply|high|asked a question|1000|{}", kNow));
  EXPECT_EQ(one("SELECT kind, detail FROM world_events"), "commitment_opened|Reply to Ann");

  clock.advance_ms(5);
  EXPECT_FALSE(storage::upsert_reply_item(s, "Slack", "Ann", "Ann", "Also the budget?", std::nullopt, 2000, std::nullopt,
                                   std::nullopt, std::nullopt));
  EXPECT_EQ(one("SELECT count(*), source_snippet, reasoning, created_at, updated_at FROM tasks"),
            fmt::format("1|Also the budget?|Also the budget?|2000|{}", kNow + 5));
  EXPECT_FALSE(storage::upsert_reply_item(s, "Slack", "Ann", "Ann", "old one", std::nullopt, 1500, std::nullopt, std::nullopt,
                                   std::nullopt));
  EXPECT_EQ(one("SELECT created_at FROM tasks"), "2000");
  EXPECT_EQ(one("SELECT count(*) FROM world_events"), "1");
}

TEST_F(ReplyLoopsTest, ContactThatIsTheAppItselfIsRefused) {
  struct Case {
    const char* contact;
    bool refused;
  };
  const Case cases[] = {
      {"WhatsApp", true},          {"whatsapp", true},         {"WhatsApp Web", true},
      {"WhatsApp - Chats", true},  {"WhatsApp \u00B7 Home", true}, {"", true},
      {"\u200B\uFEFF", true},      {"WhatsApp Group", false},  {"WhatsAppening", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contact);
    EXPECT_EQ(storage::contact_names_app("WhatsApp", std::nullopt, c.contact), c.refused);
  }
  vlog::Capture cap;
  EXPECT_FALSE(storage::upsert_reply_item(s, "WhatsApp", "WhatsApp", "WhatsApp Web", "hi", std::nullopt, 1, std::nullopt,
                                   std::nullopt, std::nullopt));
  EXPECT_EQ(cap.text(), "[tasks] refused a reply item: the contact is WhatsApp itself, not a person\n");
  EXPECT_FALSE(storage::upsert_callback_item(s, "WhatsApp", "WhatsApp", "WhatsApp", "Missed call", std::nullopt, 1));
  EXPECT_FALSE(storage::upsert_followup_item(s, "Mail", "Inbox", "Ann", "any news?", std::nullopt, 1));  // a mail view
  EXPECT_EQ(one("SELECT count(*) FROM tasks"), "0");
  EXPECT_TRUE(storage::upsert_reply_item(s, "WhatsApp", "Family", "WhatsApp Group", "dinner?", std::nullopt, 1, std::nullopt,
                                  std::nullopt, std::nullopt));
}

TEST_F(ReplyLoopsTest, PageTitleTestTellsBrowsersFromChatApps) {
  EXPECT_FALSE(storage::looks_like_page_title("Slack", "Ann - design"));
  EXPECT_TRUE(storage::looks_like_page_title("Safari", "Ann - design"));
  EXPECT_TRUE(storage::looks_like_page_title("Safari", "Home / X"));
  EXPECT_FALSE(storage::looks_like_page_title("Safari", "Ann"));
  EXPECT_TRUE(storage::looks_like_page_title("Slack", "Gmail"));
}

TEST_F(ReplyLoopsTest, ContinuationLinksOnlyLoopsFinishedWithinFourteenDays) {
  struct Case {
    int64_t completed_days_ago;  // -1: no completion time
    bool linked;
  };
  const Case cases[] = {{13, true}, {15, false}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.completed_days_ago);
    exec("DELETE FROM tasks");
    std::string completed = c.completed_days_ago < 0 ? "NULL" : std::to_string(kNow - c.completed_days_ago * kDay);
    add("old", "Reply to Ann", "kind = 'reply', status = 'done', contact = 'Ann', completed_at = " + completed, 1,
        "Slack", "Ann", "totally unrelated words");
    EXPECT_TRUE(storage::upsert_reply_item(s, "Slack", "Ann", "Ann", "what about lunch", std::nullopt, kNow, "continuing",
                                    std::nullopt, std::nullopt));
    EXPECT_EQ(one("SELECT continues_task_id FROM tasks WHERE status = 'open'"), c.linked ? "old" : "NULL");
  }
}

TEST_F(ReplyLoopsTest, FollowUpLinksOnlyByWordOverlap) {
  add("old", "Get an update from Bo", "kind = 'followup', status = 'done', contact = 'Bo', completed_at = " + std::to_string(kNow - 1000), 1,
      "Slack", "Bo", "quarterly budget numbers");
  EXPECT_TRUE(storage::upsert_followup_item(s, "Slack", "Bo", "Bo", "status of the launch?", std::nullopt, kNow));
  EXPECT_EQ(one("SELECT continues_task_id FROM tasks WHERE status = 'open'"), "NULL");
  exec("DELETE FROM tasks WHERE status = 'open'");
  EXPECT_TRUE(storage::upsert_followup_item(s, "Slack", "Bo", "Bo", "budget numbers please", std::nullopt, kNow));
  EXPECT_EQ(one("SELECT continues_task_id, reasoning FROM tasks WHERE status = 'open'"),
            "old|budget numbers please");
}

TEST_F(ReplyLoopsTest, MessageMatchingAnOpenTaskMarksItInsteadOfOpeningAReplyLoop) {
  add("task", "Send Ann the contract", "source_line = 'please send the signed contract'", 1, "Slack", "Ann");
  EXPECT_FALSE(storage::upsert_reply_item(s, "Slack", "Ann", "Ann", "Did you send the signed contract?", std::nullopt, 5,
                                   std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(one("SELECT count(*), also_needs_reply, contact FROM tasks"), "1|1|Ann");
}

TEST_F(ReplyLoopsTest, FoldingRetiresTheReplyLoopAndMarksTheTask) {
  add("reply", "Reply to Ann", "kind = 'reply', contact = 'Ann'", 1, "Slack", "Ann", "send the signed contract");
  add("task", "Send Ann the contract", "", 2, "Slack", "Ann", "I will send the signed contract");
  EXPECT_TRUE(storage::merge_open_reply_item_into_task(s, "task"));
  EXPECT_EQ(one("SELECT also_needs_reply, contact FROM tasks WHERE id = 'task'"), "1|Ann");
  EXPECT_EQ(one("SELECT status, dismissal_classification, dismissal_reasoning FROM tasks WHERE id = 'reply'"),
            "dismissed|merged_into_task|folded into task task: one message produced both a reply item and a task");
  EXPECT_FALSE(storage::merge_open_reply_item_into_task(s, "task"));
  EXPECT_FALSE(storage::merge_open_reply_item_into_task(s, "reply"));  // not a task loop
}

TEST_F(ReplyLoopsTest, FoldIsAllOrNothing) {
  add("reply", "Reply to Ann", "kind = 'reply', contact = 'Ann'", 1, "Slack", "Ann", "send the signed contract");
  add("task", "Send Ann the contract", "", 2, "Slack", "Ann", "I will send the signed contract");
  exec("CREATE TRIGGER no_dismiss BEFORE UPDATE OF status ON tasks WHEN new.status = 'dismissed' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(storage::merge_open_reply_item_into_task(s, "task"), storage::StorageError);
  EXPECT_EQ(one("SELECT also_needs_reply, contact FROM tasks WHERE id = 'task'"), "0|NULL");
}

TEST_F(ReplyLoopsTest, MissedCallsRefreshTheCallBackLoopAndRepliesDoToo) {
  EXPECT_TRUE(storage::upsert_callback_item(s, "WhatsApp", "Bo", "Bo", "Missed voice call", std::nullopt, 100));
  EXPECT_EQ(one("SELECT description, kind, origin, source_line, reasoning FROM tasks"),
            "Call back Bo|reply|missed_call|Missed voice call|Missed voice call from Bo. Sent to you directly.");
  EXPECT_FALSE(storage::upsert_callback_item(s, "WhatsApp", "Bo", "Bo", "Missed video call", std::nullopt, 200));
  EXPECT_FALSE(storage::upsert_reply_item(s, "WhatsApp", "Bo", "Bo", "call me back pls", std::nullopt, 300, std::nullopt,
                                   std::nullopt, std::nullopt));
  EXPECT_EQ(one("SELECT count(*), source_snippet, created_at FROM tasks"), "1|call me back pls|300");
  EXPECT_TRUE(storage::open_callback_items_before(s, "WhatsApp", "Bo", 300).empty());
  EXPECT_EQ(storage::open_callback_items_before(s, "WhatsApp", "Bo", 301).size(), 1u);
}

// ---- closing on answers ----

struct Judge {
  std::vector<std::string> asked;  // requests shown to the judge
  std::string last_context;
  bool accept = true;
  storage::SettleJudge fn() {
    return [this](std::string_view request, std::string_view, std::string_view context) -> std::optional<std::string> {
      asked.emplace_back(request);
      last_context = context;
      if (!accept) return std::nullopt;
      return "settled";
    };
  }
};

TEST_F(ReplyLoopsTest, AnswerWrittenMoreThanThirtySecondsBeforeTheLoopDoesNotCloseIt) {
  struct Case {
    int64_t written_before_ms;
    int64_t closed;
  };
  for (const Case& c : {Case{31'000, 0}, Case{29'000, 1}}) {
    SCOPED_TRACE(c.written_before_ms);
    exec("DELETE FROM tasks");
    exec("DELETE FROM world_events");
    add("r", "Reply to Ann", "kind = 'reply', contact = 'Ann'", kNow, "Slack", "Ann", "can you review");
    Judge j;
    EXPECT_EQ(storage::close_answered_reply_items(s, "Slack", "Ann", std::nullopt, std::nullopt, kNow - c.written_before_ms,
                                           fmt::format("sure thing {}", c.written_before_ms), "ctx", j.fn()),
              c.closed);
    EXPECT_EQ(status("r"), c.closed ? "done" : "open");
  }
  // The user's answer leaves no commitment event.
  EXPECT_EQ(one("SELECT count(*) FROM world_events"), "0");
}

TEST_F(ReplyLoopsTest, WithTwoReplyLoopsOnlyTheAddresseesCloses) {
  add("ann", "Reply to Ann", "kind = 'reply', contact = 'Ann'", 1, "Slack", "team", "review please");
  add("bo", "Reply to Bo", "kind = 'reply', contact = 'Bo'", 2, "Slack", "team", "numbers please");
  Judge j;
  EXPECT_EQ(storage::close_answered_reply_items(s, "Slack", "team", std::nullopt, std::nullopt, kNow, "done", "", j.fn()), 0);
  EXPECT_TRUE(j.asked.empty());
  EXPECT_EQ(storage::close_answered_reply_items(s, "Slack", "team", std::nullopt, " bo ", kNow, "done", "", j.fn()), 1);
  EXPECT_EQ(status("bo"), "done");
  EXPECT_EQ(status("ann"), "open");
}

TEST_F(ReplyLoopsTest, QuoteModeShowsOnlyMatchingLoopsAndTellsTheJudge) {
  add("a", "Reply to Ann", "kind = 'reply', contact = 'Ann'", 1, "Slack", "team", "send the quarterly numbers");
  add("b", "Reply to Bo", "kind = 'reply', contact = 'Bo'", 2, "Slack", "team", "lunch on friday");
  add("t", "Send numbers", "also_needs_reply = 1", 3, "Slack", "team", "quarterly numbers for the board");
  Judge j;
  EXPECT_EQ(storage::close_answered_reply_items(s, "Slack", "team", " quarterly numbers ", std::nullopt, kNow, "attached",
                                         "ctx", j.fn()),
            2);
  EXPECT_EQ(j.asked, (std::vector<std::string>{"send the quarterly numbers", "quarterly numbers for the board"}));
  EXPECT_EQ(j.last_context,
            "ctx\n\nThe reply below was sent as an explicit quote-reply to this earlier message: \"quarterly numbers\"\n"
            "If that quoted message is not the request being judged, the reply does not settle the request.");
  EXPECT_EQ(status("t"), "done");
}

TEST_F(ReplyLoopsTest, ClosingAReplyAlsoClosesThatPersonsFollowUp) {
  add("r", "Reply to Ann", "kind = 'reply', contact = 'Ann'", 1, "Slack", "Ann", "can you review");
  add("f", "Get an update from Ann", "kind = 'followup', contact = 'Ann'", 2, "Slack", "Ann", "status of review");
  Judge j;
  EXPECT_EQ(storage::close_answered_reply_items(s, "Slack", "Ann", std::nullopt, std::nullopt, kNow, "reviewed the whole draft carefully",
                                         "", j.fn()),
            2);
  // Only the follow-up, closed with its thread, is logged.
  EXPECT_EQ(one("SELECT count(*), commitment_id FROM world_events"), "1|f");
  // The same words do not close anything again.
  add("r2", "Reply to Ann", "kind = 'reply', contact = 'Ann'", 3, "Slack", "Ann", "another");
  j.asked.clear();
  EXPECT_EQ(storage::close_answered_reply_items(s, "Slack", "Ann", std::nullopt, std::nullopt, kNow, "Reviewed the whole draft, carefully!",
                                         "", j.fn()),
            0);
  EXPECT_TRUE(j.asked.empty());
}

TEST_F(ReplyLoopsTest, FollowUpsCloseOnTheAwaitedPersonsMessage) {
  add("one", "Get an update from Ann", "kind = 'followup', contact = 'ann'", 1, "Slack", "Ann", "budget?");
  add("grp", "Get an update from Bo", "kind = 'followup', contact = 'Bo'", 2, "Slack", "team", "launch?");
  add("none", "Get an update", "kind = 'followup'", 3, "Slack", "team", "anyone?");
  add("r", "Reply to Bo", "kind = 'reply', contact = 'Bo'", 4, "Slack", "team", "call me");
  Judge j;
  EXPECT_EQ(storage::close_answered_followups(s, "Slack", "Ann", "Someone", kNow, "here are the numbers", "", j.fn()),
            (std::vector<std::string>{"one"}));
  EXPECT_EQ(one("SELECT kind, detail FROM world_events WHERE commitment_id = 'one'"),
            "commitment_completed|here are the numbers");
  // In a group thread the writer must be the loop's contact (unless it has none).
  EXPECT_EQ(storage::close_answered_followups(s, "Slack", "team", "Cy", kNow, "launch moved to May", "", j.fn()),
            (std::vector<std::string>{"none"}));
  EXPECT_EQ(storage::close_answered_followups(s, "Slack", "team", "Bo", kNow, "launched today at noon", "", j.fn()),
            (std::vector<std::string>{"grp", "r"}));
}

}  // namespace
