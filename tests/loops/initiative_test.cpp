// Ready items, the initiative's model call, the drafts and the periodic pass
// against a real database and a loopback model server, with the clock and
// the time zone pinned.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/action_cards.h"
#include "core/log.h"
#include "loops/initiative.h"
#include "loops_fixture.h"
#include "storage/google/google.h"
#include "storage/meetings/meetings.h"
#include "storage/sessions/sessions.h"

namespace {

using loops_test::chat_reply;
using nlohmann::json;
using testsupport::Reply;

constexpr int64_t kTue9 = 1730206800000;   // Tue 29 Oct 2024, 9:00 AM in New York
constexpr int64_t kHour = 3'600'000, kDay = 86'400'000;

class InitiativeTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "America/New_York", 1);
    tzset();
    clock.set_now_ms(kTue9);
    sign_in_with_key();
    actions::clear_cards_for_tests();
  }
  void TearDown() override {
    LoopsAppTest::TearDown();
    unsetenv("TZ");
    tzset();
  }
  storage::NewReadyItem item(const std::string& key, std::optional<std::string> chat = std::nullopt) {
    storage::NewReadyItem n;
    n.kind = "nudge";
    n.ref_key = key;
    n.title = "A nudge to Ann";
    n.why = "Ann said so.";
    n.source = "slack";
    n.contact = "Ann";
    n.chat_id = std::move(chat);
    return n;
  }
  void conversation(const std::string& id, const std::string& app, const std::string& title, int64_t last,
                    const std::string& extra = "NULL, 0") {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, url, is_group, created_at, updated_at, "
                     "last_message_at, message_count) VALUES ('{0}', '{1}', '{0}', '{2}', {4}, {3}, {3}, {3}, 1)",
                     id, app, title, last, extra));
  }
  void message(const std::string& conv, const std::string& direction, const std::string& text, int64_t ts) {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES "
                     "('{0}', NULL, '{1}', '{2}', '{2}', {3})",
                     conv, direction, text, ts));
  }
  void reply(const json& j) { server.enqueue(Reply::json(200, chat_reply(j.dump()))); }
  json request_body(size_t i) { return json::parse(server.requests().at(i).body); }
  json notice(size_t i = 0) { return json::parse(emitted("notch-notify").at(i)); }
  bool key_used(const std::string& key) { return storage::ready_exists(s, key); }
};

// ---- Ready items ----

TEST_F(InitiativeTest, AddingAnItem) {
  vlog::Capture cap;
  // A key already used as a skip mark: nothing at all.
  storage::mark_ready_skipped(s, "nudge", "nudge:t1", kTue9);
  EXPECT_EQ(initiative::add_ready(app, s, item("nudge:t1", "chat1"), "T", "B"), std::nullopt);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(cap.text().find("[initiative] ready"), std::string::npos);
  // Without a chat: the item, the event and the log line, no notice.
  auto id = initiative::add_ready(app, s, item("nudge:t2"), "T", "B");
  ASSERT_TRUE(id);
  EXPECT_EQ(emitted("ready-changed"), std::vector<std::string>{"null"});
  EXPECT_TRUE(emitted("notch-notify").empty());
  EXPECT_NE(cap.text().find("[initiative] ready: "), std::string::npos);
  // With a chat: the info notice.
  auto with_chat = initiative::add_ready(app, s, item("nudge:t3", "chat3"), "Nudge ready for Ann", "For an email");
  ASSERT_TRUE(with_chat);
  EXPECT_EQ(notice(), (json{{"kind", "info"}, {"title", "Nudge ready for Ann"}, {"body", "For an email"},
                            {"chat_id", "chat3"}, {"stay_ms", 45000}, {"ready_id", *with_chat}}));
}

TEST_F(InitiativeTest, PuttingOffAndDismissing) {
  auto id = *initiative::add_ready(app, s, item("nudge:t1"), "T", "B");
  EXPECT_TRUE(initiative::ready_later(app, s, id));
  clock.advance_ms(600'000);
  EXPECT_TRUE(initiative::ready_later(app, s, id));
  EXPECT_EQ(one("SELECT later_until FROM ready_items WHERE id = '" + id + "'"), std::to_string(kTue9 + 600'000 + kHour));
  // Dismissing a done item works and withdraws its proposed card.
  auto card = actions::propose_unasked("chat1", "email", "Email", "p", json::object());
  auto n = item("nudge:t2");
  n.action = actions::card_json(card);
  auto done = *initiative::add_ready(app, s, n, "T", "B");
  storage::set_ready_state(s, done, storage::ReadyState::Done, kTue9);
  clear_events();
  EXPECT_TRUE(initiative::dismiss_ready(app, s, done));
  EXPECT_EQ(one("SELECT state FROM ready_items WHERE id = '" + done + "'"), "dismissed");
  EXPECT_EQ(actions::card(card.id)->state, "cancelled");
  EXPECT_EQ(json::parse(emitted("action-changed").at(0))["state"], "cancelled");
  // Not "ready" any more: nothing changes, the event still goes out.
  clear_events();
  EXPECT_FALSE(initiative::ready_later(app, s, done));
  EXPECT_FALSE(initiative::dismiss_ready(app, s, "no-such-id"));
  EXPECT_EQ(emitted("ready-changed").size(), 2u);
}

TEST_F(InitiativeTest, ModelRepliesAreCutFromTheFirstToTheLastBrace) {
  struct Case {
    std::string reply;
    std::optional<json> got;
  } cases[] = {
      {"Sure! {\"body\": \"hi\"} Hope that helps.", json{{"body", "hi"}}},
      {"{\"a\": {\"b\": 1}, \"c\": 2}", json{{"a", {{"b", 1}}}, {"c", 2}}},
      {"no braces at all", std::nullopt},
      {"} then {\"a\": 1", std::nullopt},
      {"{\"a\": 1", std::nullopt},
      {"{\"a\": 1, \"a\": 2}", std::nullopt},
  };
  for (const auto& c : cases) server.enqueue(Reply::json(200, chat_reply(c.reply)));
  for (const auto& c : cases) EXPECT_EQ(initiative::ask_json("sys", "user"), c.got) << c.reply;
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "initiative_draft");
  EXPECT_EQ(request_body(0)["response_format"]["type"], "json_object");

  vlog::Capture cap;
  server.enqueue(Reply::json(500, R"({"error":{"message":"boom"}})"));
  EXPECT_EQ(initiative::ask_json("sys", "user"), std::nullopt);
  EXPECT_NE(cap.text().find("[initiative] model: "), std::string::npos);
}

// ---- Follow-up after a call ----

class FollowupTest : public InitiativeTest {
 protected:
  storage::UnscannedMeeting call() {
    storage::UnscannedMeeting c;
    c.id = "note1";
    c.service = "Google Meet";
    c.title = "Pricing sync";
    c.ended_at = kTue9 - kHour;
    c.transcript = "we talked pricing";
    return c;
  }
  std::vector<initiative::Commitment> promises() {
    return {{"Send the pricing sheet to Mira", "I'll send the pricing sheet", std::string("Mira Shah"), std::nullopt, true},
            {"Share the budget", "I'll share the budget", std::nullopt, std::string("Friday"), false}};
  }
};

TEST_F(FollowupTest, KeywordsSkipStopWordsShortWordsAndRepeats) {
  std::vector<initiative::Commitment> c = {{"Send the Pricing pdf, then pricing again", "", {}, {}, true},
                                           {"Theirs only words", "", {}, {}, false}};
  EXPECT_EQ(initiative::followup_keywords(c), (std::vector<std::string>{"pricing", "then", "again"}));
}

TEST_F(FollowupTest, OnlyTheirPromisesOrNoContactSkipWithoutAModelCall) {
  auto theirs = promises();
  theirs.erase(theirs.begin());
  initiative::draft_call_followup(app, s, call(), theirs, {"Mira Shah"});
  EXPECT_TRUE(key_used("followup:note1"));
  auto c2 = call();
  c2.id = "note2";
  auto nameless = promises();
  nameless[0].contact.reset();
  initiative::draft_call_followup(app, s, c2, nameless, {"Mira Shah", "Raj"});
  EXPECT_TRUE(key_used("followup:note2"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(FollowupTest, TextTrueIsNotWorthSending) {
  reply({{"worth_sending", "true"}, {"body", "Hi Mira"}});
  initiative::draft_call_followup(app, s, call(), promises(), {"Mira Shah"});
  EXPECT_EQ(one("SELECT state FROM ready_items WHERE ref_key = 'followup:note1'"), "skipped");
  auto user = request_body(0)["messages"][1]["content"].get<std::string>();
  EXPECT_NE(user.find("WHAT THE READER PROMISED:\n- Send the pricing sheet to Mira (said: \"I'll send the pricing "
                      "sheet\")\nWHAT THEY PROMISED:\n- Share the budget (said: \"I'll share the budget\"), by "
                      "Friday\nFILES:\n(none found)\nWHERE THEY TALK:\n[mail] Email, address not known (nothing yet)"),
            std::string::npos)
      << user;
}

TEST_F(FollowupTest, UnknownAttachmentIgnoredAndTheNamedChatIsUsed) {
  storage::upsert_gdrive_file(s, {"f1", "Pricing 2024", "application/pdf", kTue9 - kDay, "me", std::nullopt, ""});
  conversation("cv1", "Slack", "Mira Shah", kTue9 - 2 * kHour);
  message("cv1", "incoming", "thanks for the call", kTue9 - 2 * kHour);
  reply({{"worth_sending", true}, {"channel", "c1"}, {"body", "here is the sheet"}, {"attach", {"nope", 3}},
         {"why", "you said you'd send the pricing sheet"}});
  initiative::draft_call_followup(app, s, call(), promises(), {"Mira Shah"});
  auto user = request_body(0)["messages"][1]["content"].get<std::string>();
  EXPECT_NE(user.find("FILES:\nf1 | Pricing 2024 | application/pdf | modified Mon 28 Oct, 9:00 AM"), std::string::npos);
  auto ready = storage::ready_by_key(s, "followup:note1");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->title, "Follow-up to Mira Shah");
  EXPECT_EQ(ready->source, "slack");
  EXPECT_EQ(ready->why, "From your 8:00 AM call: you said you'd send the pricing sheet");
  ASSERT_EQ(ready->quotes.size(), 2u);
  EXPECT_EQ(ready->quotes[1].who, "Mira");
  auto turns = storage::get_session_turns(s, *ready->chat_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].text, "Your call with Mira Shah ended at 8:00 AM. You said you'd send the pricing sheet. So I "
                           "drafted the follow-up for your Slack chat, where you two talk now.");
  auto card = actions::card(*storage::ready_action_id(s, ready->id));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, "message");
  EXPECT_EQ(card->title, "Slack · to Mira Shah");
  EXPECT_EQ(card->payload.dump(), R"({"to":"Mira Shah","app":"Slack","url":null,"open_app":"Slack","text":"here is the sheet"})");
  EXPECT_EQ(notice()["title"], "Follow-up ready for Mira");
}

// ---- Clash replies ----

class ClashTest : public InitiativeTest {
 protected:
  const int64_t start = kTue9 + kDay + 5 * kHour;  // Wed 30 Oct, 2:00 PM
  void SetUp() override {
    InitiativeTest::SetUp();
    add("m1", "Call with Raj Patel", fmt::format("kind = 'meeting', deadline_ts = {}", start), kTue9 - kHour);
    google_event("board", "Board review", start - 15 * 60'000, start + 45 * 60'000);
    storage::upsert_gcontact(s, "people/1", "Raj Patel", "raj@patel.io", "", "", "", "", false);
  }
  void google_event(const std::string& id, const std::string& title, int64_t from, int64_t to) {
    storage::google::GcalEvent e;
    e.id = "primary|" + id;
    e.calendar_id = "primary";
    e.title = title;
    e.start_ms = from;
    e.end_ms = to;
    storage::upsert_gcal_event(s, e);
  }
};

TEST_F(ClashTest, DraftsAReplyOfferingFreeTimes) {
  reply({{"subject", "  "}, {"body", "Hi Raj, that time doesn't work. Could we do Wed 30 Oct, 12:00 PM?"}});
  initiative::draft_clash_reply(app, s);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "initiative_draft");
  const std::string system = request_body(0)["messages"][0]["content"];
  EXPECT_EQ(system.size(), 396u);
  EXPECT_EQ(system,
            "You write the reader's reply to a meeting invite or booking that clashes with another meeting they "
            "already have. Thank them, say the time doesn't work (never say what the other meeting is), offer the "
            "free times given, in that order, and ask which suits them. Under 70 words, their first name, the "
            "reader's first name at the end. Never invent a time. Answer JSON: {\"subject\": \"...\", \"body\": "
            "\"...\"}");
  EXPECT_EQ(request_body(0)["messages"][1]["content"],
            "THE READER: (name unknown)\n\nTHE INVITE: Call with Raj Patel on Wed 30 Oct, 2:00 PM (from Slack)\nTHEY: "
            "Raj Patel\nFREE TIMES TO OFFER:\n- Wed 30 Oct, 12:00 PM\n- Wed 30 Oct, 1:00 PM\n- Wed 30 Oct, "
            "3:00 PM");
  auto ready = storage::ready_by_key(s, "clash:m1");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->why,
            "It clashes with “Board review” at 1:45 PM. Nimbo drafted a reply offering Wed 30 Oct, 12:00 PM, Wed 30 Oct, "
            "1:00 PM or Wed 30 Oct, 3:00 PM.");
  EXPECT_EQ(ready->source, "calendar");
  auto card = actions::card(*storage::ready_action_id(s, ready->id));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->payload["to"], json::array({"raj@patel.io"}));
  EXPECT_EQ(card->payload["subject"], "About our meeting time");
  EXPECT_TRUE(card->payload["thread"].is_null());
  EXPECT_EQ(notice()["body"], "Wed 30 Oct, 2:00 PM overlaps another meeting · tap to review");
}

TEST_F(ClashTest, AFailedCallLeavesTheInviteForTheNextPassAndNoClashIsSkipped) {
  server.enqueue(Reply::json(500, R"({"error":{"message":"down"}})"));
  initiative::draft_clash_reply(app, s);
  EXPECT_FALSE(key_used("clash:m1"));
  reply({{"body", ""}});
  clock.advance_ms(300'000);
  initiative::draft_clash_reply(app, s);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(one("SELECT state FROM ready_items WHERE ref_key = 'clash:m1'"), "skipped");
  // The invite's own calendar entry is no clash.
  add("m2", "Call with Lee", fmt::format("kind = 'meeting', contact = 'Lee', deadline_ts = {}", start + 2 * kDay), kTue9);
  google_event("lee", "Lee / me", start + 2 * kDay + 30'000, start + 2 * kDay + kHour);
  initiative::draft_clash_reply(app, s);
  EXPECT_EQ(one("SELECT state FROM ready_items WHERE ref_key = 'clash:m2'"), "skipped");
  EXPECT_EQ(server.request_count(), 2u);
}

// ---- The pass ----

class InitiativePass : public InitiativeTest {
 protected:
  // A promise owed to the user, due `overdue` ms ago, with no channel known.
  void owed(const std::string& id, const std::string& contact, int64_t overdue) {
    add(id, "Send the figures",
        fmt::format("kind = 'followup', status = 'open', contact = '{}', deadline_ts = {}", contact, kTue9 - overdue),
        kTue9 - 10 * kDay);
  }
};

TEST_F(InitiativePass, TheSwitch) {
  owed("t1", "Ann", kHour);
  for (const char* off : {"TRUE", "false", "1"}) {
    s.set_string_setting("nimbo_initiative", off);
    initiative::nudges(app);
    EXPECT_FALSE(key_used("nudge:t1")) << off;
  }
  s.set_string_setting("nimbo_initiative", "true");
  initiative::nudges(app);
  EXPECT_TRUE(key_used("nudge:t1"));
}

TEST_F(InitiativePass, OverdueBoundsAreInclusive) {
  struct Case {
    const char* id;
    int64_t overdue;
    bool candidate;
  } cases[] = {{"a", 30 * 60'000, true},  {"b", 7 * kDay, true}, {"c", 29 * 60'000, false},
               {"d", 7 * kDay + 1, false}};
  for (const auto& c : cases) {
    owed(c.id, "Ann", c.overdue);
    initiative::nudges(app);
    EXPECT_EQ(key_used(fmt::format("nudge:{}", c.id)), c.candidate) << c.id;
    exec(fmt::format("DELETE FROM tasks WHERE id = '{}'", c.id));
  }
  // No deadline: due three days after creation.
  add("e", "Send it", "kind = 'followup', status = 'open', contact = 'Ann'", kTue9 - 3 * kDay - 30 * 60'000);
  initiative::nudges(app);
  EXPECT_TRUE(key_used("nudge:e"));
}

TEST_F(InitiativePass, TwoDismissalsSkipThePersonAndOneNudgeAPass) {
  for (const char* k : {"nudge:old1", "nudge:old2"}) {
    auto n = item(k);
    n.contact = "ann";
    storage::set_ready_state(s, *storage::insert_ready(s, n, kTue9 - kDay), storage::ReadyState::Dismissed, kTue9 - kDay);
  }
  owed("t1", "Ann", 2 * kHour);
  owed("t2", "Bo", kHour + 1);
  owed("t3", "Cy", kHour);
  conversation("cvb", "Slack", "Bo", kTue9 - kDay);
  conversation("cvc", "Slack", "Cy", kTue9 - kDay);
  initiative::nudges(app);
  EXPECT_EQ(one("SELECT state FROM ready_items WHERE ref_key = 'nudge:t1'"), "skipped");
  // Bo's loop got the one attempt (the model failed); Cy waits.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(key_used("nudge:t2"));
  EXPECT_FALSE(key_used("nudge:t3"));
  reply({{"needed", "true"}, {"text", "any news?"}, {"reason", "still owed"}});
  initiative::nudges(app);
  EXPECT_EQ(one("SELECT state FROM ready_items WHERE ref_key = 'nudge:t2'"), "skipped");
  EXPECT_FALSE(key_used("nudge:t3"));
}

TEST_F(InitiativePass, AnOverduePromiseBecomesANudge) {
  add("t1", "Send the Q3 figures",
      fmt::format("kind = 'followup', status = 'open', contact = 'Mira Shah', deadline_ts = {}, "
                  "source_line = 'A3: I''ll send the Q3 figures by Friday.', deadline_label = 'by Friday'",
                  kTue9 - 2 * kHour),
      kTue9 - 4 * kDay, "WhatsApp", "Mira Shah");
  conversation("cv1", "WhatsApp", "Mira Shah", kTue9 - kDay);
  message("cv1", "incoming", "I will send the Q3 figures by Friday", kTue9 - 4 * kDay);
  message("cv1", "outgoing", "great, thanks", kTue9 - kDay);
  reply({{"needed", true}, {"channel", "zz"}, {"text", "Hey Mira, any news on the Q3 figures?"},
         {"reason", "you talk on WhatsApp now; nothing about the figures since"}});
  initiative::nudges(app);

  auto user = request_body(0)["messages"][1]["content"].get<std::string>();
  EXPECT_NE(user.find("THEIR WORDS: \"I'll send the Q3 figures by Friday.\"\nWHERE AND WHEN: on WhatsApp, Fri 25 Oct, "
                      "9:00 AM\nTHE TIME THEY GAVE: by Friday\nWHERE THEY TALK:\n[c1] WhatsApp chat \"Mira Shah\" (last "
                      "message Mon 28 Oct, 9:00 AM)\n  Fri 25 Oct, 9:00 AM Mira: I will send the Q3 figures by Friday\n  "
                      "Mon 28 Oct, 9:00 AM Reader: great, thanks"),
            std::string::npos)
      << user;
  auto ready = storage::ready_by_key(s, "nudge:t1");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->title, "A nudge to Mira Shah");
  EXPECT_EQ(ready->source, "whatsapp");
  EXPECT_EQ(ready->why, "Mira said “I'll send the Q3 figures by Friday”. You talk on WhatsApp now; nothing about the figures since.");
  ASSERT_TRUE(ready->chat_id);
  EXPECT_EQ(one("SELECT title FROM sessions WHERE id = '" + *ready->chat_id + "'"), "Nudge to Mira");
  auto turns = storage::get_session_turns(s, *ready->chat_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].speaker, "nimbo");
  EXPECT_EQ(turns[0].text,
            "On WhatsApp, Mira said “I'll send the Q3 figures by Friday”. It's past the time they gave, so I drafted a "
            "short nudge for your WhatsApp chat. You talk on WhatsApp now; nothing about the figures since.\n\nSource: "
            "WhatsApp · “Mira Shah” · Fri 25 Oct, 9:00 AM");
  auto card = actions::card(*storage::ready_action_id(s, ready->id));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, "message");
  EXPECT_TRUE(card->unasked);
  EXPECT_EQ(card->session_id, ready->chat_id);
  EXPECT_EQ(card->payload["text"], "Hey Mira, any news on the Q3 figures?");
  EXPECT_EQ(notice(), (json{{"kind", "info"}, {"title", "Nudge ready for Mira"},
                            {"body", "For your WhatsApp chat · tap to review"}, {"chat_id", *ready->chat_id},
                            {"stay_ms", 45000}, {"ready_id", ready->id}}));
}

TEST_F(InitiativePass, ItemsComeBackFromLater) {
  auto id = *initiative::add_ready(app, s, item("nudge:t9", "chat9"), "T", "B");
  initiative::ready_later(app, s, id);
  clear_events();
  clock.advance_ms(kHour);
  initiative::nudges(app);
  EXPECT_EQ(notice()["body"], "Back, as you asked · tap to review");
  EXPECT_EQ(notice()["ready_id"], id);
  clear_events();
  initiative::nudges(app);
  EXPECT_TRUE(emitted("notch-notify").empty());
}

}  // namespace
