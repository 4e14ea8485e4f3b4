// Closing loops on new messages: the message selection, the guards, the
// settles check, the meeting follow-on and the person-wide proposals, on a
// real store with a loopback model scripted per purpose.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "jobs/resolve.h"
#include "jobs/retrieval.h"
#include "jobs/settles.h"
#include "loops/recognisers.h"
#include "chat_fixture.h"
#include "memory/memory_fixture.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

constexpr int64_t kMin = 60'000;

storage::Message msg(int64_t id, int64_t ts, std::string text, std::string direction = "incoming") {
  storage::Message m;
  m.id = id;
  m.conversation_id = "c1";
  m.sender = "Rezi";
  m.direction = std::move(direction);
  m.text = std::move(text);
  m.ts_utc = ts;
  return m;
}

storage::Task loop(std::string id, int64_t created, std::string snippet, std::optional<std::string> line = {}) {
  storage::Task t;
  t.id = std::move(id);
  t.description = "Send the deck";
  t.created_at = created;
  t.source_snippet = std::move(snippet);
  t.source_line = std::move(line);
  return t;
}

std::vector<std::string> texts(const std::vector<const storage::Message*>& ms) {
  std::vector<std::string> out;
  for (const auto* m : ms) out.push_back(m->text);
  return out;
}

TEST(NewMessages, SelectionAroundTheOldestLoop) {
  const int64_t t = 1000;
  // Only older messages (and blank ones) give nothing.
  EXPECT_TRUE(resolution::new_messages_for({msg(1, t - 1, "old"), msg(2, t + 5, "   ")}, {loop("a", t, "x")}).empty());
  EXPECT_TRUE(resolution::new_messages_for({msg(1, t + 1, "hi")}, {}).empty());

  // At exactly T, with single-line loops: a repeat of a loop's line is not
  // new, anything else is.
  std::vector<storage::Message> at_t = {msg(1, t, " can you send the deck "), msg(2, t, "sent!"), msg(3, t + 1, "ok")};
  EXPECT_EQ(texts(resolution::new_messages_for(at_t, {loop("a", t, "Rezi: can you send the deck?")})),
            (std::vector<std::string>{"sent!", "ok"}));
  // A loop whose snippet spans lines drops every message at T.
  EXPECT_EQ(texts(resolution::new_messages_for(at_t, {loop("a", t, "one\ntwo")})), (std::vector<std::string>{"ok"}));
  // ...unless its source line stands for it.
  EXPECT_EQ(texts(resolution::new_messages_for(at_t, {loop("a", t, "one\ntwo", "send the deck please")})),
            (std::vector<std::string>{" can you send the deck ", "sent!", "ok"}));

  std::vector<storage::Message> many;
  for (int i = 0; i < 13; ++i) many.push_back(msg(i, t + i + 1, fmt::format("m{}", i)));
  auto kept = texts(resolution::new_messages_for(many, {loop("a", t, "x")}));
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept.front(), "m1");
  EXPECT_EQ(kept.back(), "m12");
}

TEST(Acceptance, ShortYesWithoutRefusal) {
  for (const char* yes : {"ok 👍", "haan theek hai", "Sure!", "  works for me "})
    EXPECT_TRUE(resolution::is_acceptance(yes)) << yes;
  for (const char* no : {"no ok", "sure but not today", "cool, busy till 5", "nahi yaar",
                         "ok ok ok ok ok ok ok ok ok ok ok ok ok", "maybe later"})
    EXPECT_FALSE(resolution::is_acceptance(no)) << no;
}

TEST(MeetingLink, HostsAndTrimming) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"join (https://meet.google.com/abc-defg-hij), thanks", "https://meet.google.com/abc-defg-hij"},
      {"link: https://acme.zoom.us/j/123?pwd=x,", "https://acme.zoom.us/j/123?pwd=x"},
      {"https://teams.microsoft.com/l/meetup.", "https://teams.microsoft.com/l/meetup."},
      {"here <https://teams.live.com/meet/9?>", "https://teams.live.com/meet/9?"},
      {"see meet.google.com for details", std::nullopt},
      {"no link here", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolution::meeting_link_in(msg(1, 0, c.text, "outgoing")), c.want) << c.text;
}

class Resolve : public jobs_test::ChatAppTest {
 protected:
  void resolution_reply(const std::string& resolved) {
    server.enqueue_for("resolution", Reply::json(200, chat_reply(R"({"resolved":)" + resolved + "}")));
  }
  void settles_reply(const std::string& content) {
    server.enqueue_for("reply_settles", Reply::json(200, chat_reply(content)));
  }
  Result<void> run(const std::string& id = "c1") { return jobs::resolve_tasks(app, s, id); }
};

TEST_F(Resolve, NothingNewMakesNoCall) {
  sign_in_with_key();
  conversation("c1", "Rezi");
  add("t1", "Send the deck to Rezi", "", kNow);
  message("c1", "Rezi", "incoming", "any update?", kNow - kMin);
  ASSERT_TRUE(run());
  ASSERT_TRUE(run("missing"));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(status("t1"), "open");
}

TEST_F(Resolve, WithdrawalClosesTheOnlyLoopWithoutTheModel) {
  sign_in_with_key();
  conversation("c1", "Rezi");
  add("t1", "Send the deck to Rezi", "", kNow - 10 * kMin);
  message("c1", "Rezi", "incoming", "never mind", kNow - kMin);
  vlog::Capture cap;
  ASSERT_TRUE(run());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(one("SELECT status, completed_by, completion_evidence FROM tasks WHERE id = 't1'"),
            "done|auto|never mind");
  EXPECT_NE(cap.text().find("[resolution] called off "), std::string::npos) << cap.text();
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
}

TEST_F(Resolve, WithdrawalQuotingTwoLoopsGoesToTheModel) {
  sign_in_with_key();
  conversation("c1", "Rezi");
  add("t1", "Send the budget deck", "", kNow - 10 * kMin);
  add("t2", "Send the budget sheet", "", kNow - 9 * kMin);
  message("c1", "Rezi", "incoming", "never mind", kNow - kMin, "send the budget");
  resolution_reply("[]");
  ASSERT_TRUE(run());
  EXPECT_EQ(purposes(), (std::vector<std::string>{"resolution"}));
  EXPECT_EQ(status("t1"), "open");
  EXPECT_EQ(status("t2"), "open");
  EXPECT_NE(user_text(0).find("[Rezi] (replying to: \"send the budget\") never mind\n"), std::string::npos)
      << user_text(0);
}

TEST_F(Resolve, GuardsRefuseWhatTheMessagesDoNotBearOut) {
  sign_in_with_key();
  conversation("c1", "Rezi");
  add("t1", "Send the deck to Rezi", "source_line = 'Rezi: please send me the deck'", kNow - 10 * kMin);
  add("t2", "Book the flights to Goa", "", kNow - 10 * kMin);
  add("t3", "Review the contract draft", "", kNow - 10 * kMin);
  message("c1", nullptr, "outgoing", "send me the deck", kNow - 3 * kMin);
  message("c1", nullptr, "outgoing", "the weather in Goa is lovely", kNow - 2 * kMin);
  resolution_reply(R"([{"task_id":"t3","evidence":"contract signed and returned yesterday"},
                       {"task_id":"t2","evidence":"the weather in Goa is lovely"},
                       {"task_id":"t1","evidence":"send me the deck"},
                       {"task_id":"nope","evidence":"send me the deck"}])");
  settles_reply(R"({"settles": false})");
  settles_reply(R"({"settles": true, "understanding": "Sent."})");
  vlog::Capture cap;
  ASSERT_TRUE(run());
  for (const char* id : {"t1", "t2", "t3"}) EXPECT_EQ(status(id), "open") << id;
  const std::string log = cap.text();
  EXPECT_NE(log.find("[resolution] refused Review the contract draft -- evidence contract signed and returned "
                     "yesterday isn't something anyone actually said"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[resolution] refused Book the flights to Goa -- evidence the weather in Goa is lovely is about "
                     "something else"),
            std::string::npos);
  EXPECT_NE(log.find("[resolution] refused Send the deck to Rezi -- evidence send me the deck is just the request's "
                     "own wording, not proof it was done"),
            std::string::npos);
  EXPECT_EQ(user_text(1), "RECENT CONVERSATION CONTEXT: (none)\n\nORIGINAL REQUEST: Book the flights to Goa\n\n"
                          "CANDIDATE REPLY: the weather in Goa is lovely");
  EXPECT_TRUE(emitted("tasks-changed").empty());
}

TEST_F(Resolve, SettlingPrefixWithOneLoopClosesWithoutTheSettlesCall) {
  sign_in_with_key();
  conversation("c1", "Rezi");
  add("t1", "Pay the electricity bill", "", kNow - 10 * kMin);
  message("c1", nullptr, "outgoing", "Paid it yesterday", kNow - kMin);
  resolution_reply(R"([{"task_id":"t1","evidence":"Paid it yesterday","understanding":"The bill is paid."}])");
  vlog::Capture cap;
  ASSERT_TRUE(run());
  EXPECT_EQ(purposes(), (std::vector<std::string>{"resolution"}));
  EXPECT_EQ(one("SELECT status, completed_by, completion_understanding FROM tasks WHERE id = 't1'"),
            "done|auto|The bill is paid.");
  EXPECT_NE(cap.text().find("[resolution] auto-completed Pay the electricity bill -- Paid it yesterday"),
            std::string::npos);
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  EXPECT_EQ(emitted("notch-notify").size(), 1u);
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE kind = 'audit_resolution'"), R"({"task_id":"t1"})");
}

TEST_F(Resolve, ModelErrorIsTheJobsError) {
  conversation("c1", "Rezi");
  add("t1", "Pay the electricity bill", "", kNow - 10 * kMin);
  message("c1", nullptr, "outgoing", "Paid it yesterday", kNow - kMin);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so resolution cannot run -- sign in under Settings");
  EXPECT_EQ(status("t1"), "open");
}

TEST_F(Resolve, SettlesCheckFallsBackToWordOverlap) {
  {  // No back end: the overlap decides, silently.
    vlog::Capture cap;
    EXPECT_TRUE(resolution::settles_check("Send the invoice", "here is the invoice", false, "Rezi"));
    EXPECT_FALSE(resolution::settles_check("Send the invoice", "lunch tomorrow?", false, "Rezi"));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(cap.text().find("settles-check"), std::string::npos);
  }
  sign_in_with_key();
  settles_reply("yes");
  vlog::Capture cap;
  EXPECT_TRUE(resolution::settles_check("Send the invoice", "here is the invoice", false, "Rezi"));
  EXPECT_NE(cap.text().find("[resolution] settles-check: unparseable response: "), std::string::npos) << cap.text();
  // "Paid it ..." and a withdrawal settle the only loop without asking; with
  // two loops the model is asked.
  EXPECT_TRUE(resolution::settles_check("Pay rent", "Paid it yesterday", true, "Rezi"));
  EXPECT_TRUE(resolution::settles_check("Pay rent", "never mind", true, "Rezi"));
  EXPECT_EQ(server.request_count(), 1u);
  settles_reply(R"({"settles": false})");
  EXPECT_FALSE(resolution::settles_check("Pay rent", "Paid it yesterday", false, "Rezi"));
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(SettlesReply, Reading) {
  EXPECT_FALSE(resolution::parse_settles_reply("yes"));
  EXPECT_FALSE(resolution::parse_settles_reply(R"({"settles": "true"})"));
  auto v = resolution::parse_settles_reply(R"( {"settles": true, "understanding": "  "} )");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->settles);
  EXPECT_FALSE(v->understanding);
  EXPECT_EQ(resolution::parse_settles_reply(R"({"settles": true, "understanding": " Paid. "})")->understanding, "Paid.");
}

class MeetingFollowOn : public Resolve {
 protected:
  storage::Task closed() {
    add("f1", "Follow up with Arjun", "kind = 'followup', contact = 'Arjun', source_line = 'can we catch up tomorrow at 4?'",
        kNow - 10 * kMin);
    return *storage::get_task(s, "f1");
  }
};

TEST_F(MeetingFollowOn, LinkNearestTheProposalAndNoDuplicate) {
  auto f = closed();
  const int64_t c = f.created_at;
  std::vector<storage::Message> ms = {
      msg(1, c - 10 * kMin, "old https://meet.google.com/too-old", "outgoing"),
      msg(2, c - 4 * kMin, "https://zoom.us/j/early", "outgoing"),
      msg(3, c + 4 * kMin, "(https://zoom.us/j/late),", "outgoing"),
      msg(4, c + 5 * kMin, "https://zoom.us/j/incoming"),
  };
  auto created = resolution::schedule_accepted_meeting(s, f, " sure, works ", ms);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->description, "Meet with Arjun");
  EXPECT_EQ(created->source_snippet, "can we catch up tomorrow at 4? https://zoom.us/j/late");
  EXPECT_EQ(created->confidence, "high");
  EXPECT_EQ(created->kind, "task");
  EXPECT_EQ(created->contact, "Arjun");
  EXPECT_EQ(created->reasoning, "Arjun accepted the time you proposed: \"sure, works\"");
  // The time the proposal arranged, as the loop engine reads it.
  const auto when = resolution::arranged_meeting_time(f.source_line.value_or(""), c);
  EXPECT_EQ(created->deadline_ts, when.has_time ? std::optional<int64_t>(when.time_ms) : std::nullopt);
  EXPECT_FALSE(resolution::schedule_accepted_meeting(s, f, "sure, works", ms));
  EXPECT_EQ(one("SELECT COUNT(*) FROM tasks WHERE description = 'Meet with Arjun'"), "1");
}

TEST_F(MeetingFollowOn, WindowAndNothingWithoutAcceptance) {
  auto f = closed();
  const int64_t c = f.created_at;
  EXPECT_FALSE(resolution::schedule_accepted_meeting(s, f, "sure but I'm busy", {}));
  auto one_letter = f;
  one_letter.contact = "A";
  EXPECT_FALSE(resolution::schedule_accepted_meeting(s, one_letter, "sure", {}));
  auto created = resolution::schedule_accepted_meeting(
      s, f, "sure", {msg(1, c - 10 * kMin, "https://meet.google.com/x", "outgoing")});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->source_snippet, "can we catch up tomorrow at 4?");
}

TEST_F(MeetingFollowOn, EqualDistanceTakesTheLargerId) {
  auto f = closed();
  const int64_t c = f.created_at;
  auto created = resolution::schedule_accepted_meeting(
      s, f, "ok",
      {msg(8, c - kMin, "https://zoom.us/j/eight", "outgoing"), msg(9, c + kMin, "https://zoom.us/j/nine", "outgoing"),
       msg(7, c + kMin, "https://zoom.us/j/seven", "outgoing")});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->source_snippet, "can we catch up tomorrow at 4? https://zoom.us/j/nine");
}

class CrossApp : public Resolve {
 protected:
  void SetUp() override {
    Resolve::SetUp();
    sign_in_with_key();
    exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Rezi Okafor', 'person', 0)");
    exec(fmt::format("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
                     "VALUES ('p1', 'note', 'prefers email', 'user_confirmed', {}, {})",
                     kNow - kMin, kNow - kMin));
    conversation("m1", "Invoices", "Mail");
    add("t1", "Send the invoice to Rezi", "person_id = 'p1'", kNow - 10 * kMin, "WhatsApp", "NULL");
    message("m1", nullptr, "outgoing", "attached the invoice for March", kNow - kMin, nullptr, "p1");
  }
  void TearDown() override {
    storage::set_resolution_hooks({});
    Resolve::TearDown();
  }
  void verdict() {
    resolution_reply(R"([{"task_id":"t1","evidence":"attached the invoice for March","understanding":"Sent."}])");
    settles_reply(R"({"settles": true})");
  }
};

TEST_F(CrossApp, ProposesOnceAndNeverClosesTheLoop) {
  verdict();
  vlog::Capture cap;
  ASSERT_TRUE(jobs::resolve_tasks_for_person(app, s, "p1"));
  EXPECT_EQ(status("t1"), "open");
  EXPECT_EQ(one("SELECT kind, task_id, evidence, source_app_name, source_window_title, reasoning FROM review_signals"),
            "cross_app_resolution_proposed|t1|attached the invoice for March|Mail|Invoices|Originally asked via "
            "WhatsApp (an unnamed thread). This evidence is from Mail (Invoices). Sent.");
  EXPECT_NE(cap.text().find("[resolution] (cross-app) proposed completing Send the invoice to Rezi -- attached the "
                            "invoice for March -- awaiting review"),
            std::string::npos);
  EXPECT_EQ(emitted("review-signals-changed").size(), 1u);
  auto context = storage::people_context_for(s, "p1");
  ASSERT_TRUE(context);
  EXPECT_TRUE(user_text(0).starts_with(
      fmt::format("WHAT NIMBO KNOWS ABOUT THE PERSON THESE TASKS ARE WITH: {}\n\nOPEN TASKS:\n", *context)));

  // The same messages again: the proposal awaiting review is not repeated.
  verdict();
  ASSERT_TRUE(jobs::resolve_tasks_for_person(app, s, "p1"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM review_signals"), "1");
  EXPECT_EQ(emitted("review-signals-changed").size(), 1u);
}

TEST_F(CrossApp, SwitchOffLeavesThePersonOut) {
  storage::set_resolution_hooks({.people_context_on = [] { return false; }});
  resolution_reply("[]");
  ASSERT_TRUE(jobs::resolve_tasks_for_person(app, s, "p1"));
  EXPECT_TRUE(user_text(0).starts_with("OPEN TASKS:\n")) << user_text(0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM review_signals"), "0");
}

TEST(CrossAppNote, Forms) {
  storage::Task t;
  t.source_app_name = "Slack";
  EXPECT_EQ(resolution::cross_app_note(t, "", std::nullopt, std::nullopt),
            "Originally asked via Slack (an unnamed thread). This evidence is from .");
  t.source_window_title = "Rezi";
  EXPECT_EQ(resolution::cross_app_note(t, "Mail", "Invoices", "Paid."),
            "Originally asked via Slack (Rezi). This evidence is from Mail (Invoices). Paid.");
}

class ConversationQuestions : public Resolve {
 protected:
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  std::vector<vector_store::QuestionHit> hits() {
    return vectors.search_questions(memory_test::vec(1), {"conv"}, 10);
  }
};

TEST_F(ConversationQuestions, IndexesAtMostFiveForAChatTheReaderIsIn) {
  sign_in_with_key();
  conversation("c1", "Rezi");
  message("c1", "Rezi", "incoming", "the demo moved to Friday", kNow - kMin);
  std::string lines;
  for (int i = 1; i <= 7; ++i) lines += fmt::format("{}. When did the demo move, take {}?\n", i, i);
  server.enqueue_for("hype", Reply::json(200, chat_reply(lines)));
  std::vector<std::vector<float>> five(5, memory_test::vec(1));
  server.enqueue_for("embedding", Reply::json(200, memory_test::vectors_reply(five)));
  ASSERT_TRUE(jobs::index_conversation_questions(s, vectors, "c1"));
  EXPECT_EQ(purposes(), (std::vector<std::string>{"hype", "embedding"}));
  auto embedded = jsonx::parse_strict(server.requests().at(1).body);
  ASSERT_TRUE(embedded);
  EXPECT_EQ((*embedded)["input"].size(), 5u);
  EXPECT_EQ((*embedded)["input"][0], "When did the demo move, take 1?");
  EXPECT_EQ(hits().size(), 5u);
}

TEST_F(ConversationQuestions, GroupWithoutTheReaderAndSignedOut) {
  conversation("g1", "Team");
  exec("UPDATE conversations SET is_group = 1 WHERE id = 'g1'");
  message("g1", "Ann", "incoming", "lunch at noon?", kNow - kMin);
  message("g1", "Bo", "incoming", "yes noon works", kNow - kMin + 1);
  ASSERT_TRUE(jobs::index_conversation_questions(s, vectors, "g1"));
  ASSERT_TRUE(jobs::index_conversation_questions(s, vectors, "missing"));
  EXPECT_EQ(server.request_count(), 0u);
  conversation("c1", "Rezi");
  message("c1", "Rezi", "incoming", "the demo moved to Friday", kNow - kMin);
  auto r = jobs::index_conversation_questions(s, vectors, "c1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so hype cannot run -- sign in under Settings");
  EXPECT_TRUE(hits().empty());
}

}  // namespace
