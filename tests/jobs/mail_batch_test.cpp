// The classify_mail job against the model on a loopback server: what is
// kept, what becomes noise, bookings, a reply that does not parse; the
// chunks queued behind waiting jobs; the fallback summary of a row.
#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "core/hash.h"
#include "core/log.h"
#include "relay/mail.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"

namespace {

using loops_test::chat_reply;
using tasks_test::kNow;
using nlohmann::json;
using testsupport::Reply;

class MailBatch : public jobs_test::ChatAppTest {
 protected:
  void SetUp() override {
    ChatAppTest::SetUp();
    sign_in_with_key();
    event = storage::insert_event(s, "Mail", std::nullopt, std::nullopt, "ax", "inbox", "inbox", 5, 0, 0, 0.5).second;
  }
  json payload(const std::vector<mail::MailRow>& rows) {
    json messages = json::array();
    for (const auto& r : rows) messages.push_back({{"sender", r.sender}, {"text", r.text}, {"ts_utc", r.ts_utc}});
    return {{"event_id", event}, {"app_name", "Mail"}, {"account_id", nullptr}, {"site", nullptr}, {"messages", messages}};
  }
  Result<void> run(const json& p) {
    return mail::classify_batch(app, p, {[](std::string_view label, int64_t ref) -> std::optional<int64_t> {
                                           if (label == "tomorrow 3pm") return ref + 86'400'000;
                                           return std::nullopt;
                                         },
                                         [this] { ++prep_checks; }});
  }
  int64_t count(const char* sql) { return std::stoll(one(sql)); }
  const std::vector<mail::MailRow> three = {
      {"Acme Bank", "Your statement for account 1234 is ready: balance 200 EUR.", kNow - 1000},
      {"News Weekly", "Ten things you missed this week.", kNow - 2000},
      {"Shop", "Your order 77 has shipped.", kNow - 3000}};
  int64_t event = 0;
  int prep_checks = 0;
};

TEST_F(MailBatch, KeptRowsBecomeItemsTheRestNoise) {
  server.enqueue_for("classify_mail", Reply::json(200, chat_reply(R"({"items": [
      {"row_index": 0, "category": "billing", "summary": " Acme Bank sent the statement for account 1234. ",
       "from_person": false, "resolve_watch_topic": "  ", "event_ts_label": "tomorrow 3pm"},
      {"row_index": 5, "category": "billing", "summary": "ghost"},
      {"row_index": 1, "category": "newsletter", "summary": "news"},
      {"row_index": 2, "category": "delivery", "summary": "", "from_person": true,
       "resolve_watch_topic": "order delivered"}]})")));
  vlog::Capture logs;
  ASSERT_TRUE(run(payload(three)));
  ASSERT_EQ(purposes(), std::vector<std::string>{"classify_mail"});
  EXPECT_EQ(system_text(0), mail::TRIAGE_PROMPT);
  EXPECT_TRUE(user_text(0).starts_with("EMAILS:\n[0] Acme Bank: Your statement"));
  EXPECT_NE(user_text(0).find("\n[2] Shop: Your order 77 has shipped.\n\nTHE READER'S TIME ZONE: UTC"),
            std::string::npos);

  auto items = storage::list_mail_items(s, {"pending"});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  for (const auto& it : *items) {
    if (it.category == "billing") {
      EXPECT_EQ(it.summary, "Acme Bank sent the statement for account 1234.");
      EXPECT_EQ(it.event_ts, std::nullopt);  // only event and work rows keep a time
      EXPECT_FALSE(it.from_person);
    } else {
      EXPECT_EQ(it.category, "delivery");
      EXPECT_EQ(it.summary, "Your order 77 has shipped.");  // the excerpt
      EXPECT_TRUE(it.from_person);
    }
  }
  // Row 1 had only an item of an unknown category: not noise, not kept.
  EXPECT_EQ(count("SELECT count(*) FROM mail_noise_cache"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM mail_classifier_examples"), 3);
  EXPECT_NE(logs.text().find("[mail] classified batch of 3 -> 2 surfaced (categories: [\"delivery\", \"work\", "
                             "\"billing\", \"event\", \"security\"])"),
            std::string::npos);
  EXPECT_NE(logs.text().find("[mail/shadow] not predicting yet -- 3 labelled example(s), need 60"), std::string::npos);
  EXPECT_EQ(emitted("mail-items-changed").size(), 1u);
  EXPECT_TRUE(emitted("tasks-changed").empty());
}

TEST_F(MailBatch, EmptyItemsMakeEveryRowNoiseAndSkipTheModelNextTime) {
  server.enqueue_for("classify_mail", Reply::json(200, chat_reply(R"({"items": []})")));
  vlog::Capture logs;
  ASSERT_TRUE(run(payload(three)));
  EXPECT_EQ(count("SELECT count(*) FROM mail_noise_cache"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM mail_classifier_examples WHERE label IS NULL"), 3);
  EXPECT_NE(logs.text().find("-> 0 surfaced"), std::string::npos);
  EXPECT_TRUE(emitted("mail-items-changed").empty());
  // The same rows again are known noise: no request.
  ASSERT_TRUE(run(payload(three)));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(logs.text().find("[mail] 3 of 3 row(s) already known noise -- not re-classified"), std::string::npos);
}

TEST_F(MailBatch, UnparseableReplyOrModelErrorWritesNothing) {
  server.enqueue_for("classify_mail", Reply::json(200, chat_reply("sure, here you go")));
  auto r = run(payload(three));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("mail classify: unparseable response: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" -- sure, here you go")) << r.error();
  server.enqueue_for("classify_mail", Reply::json(500, R"({"error":{"message":"down"}})"));
  EXPECT_FALSE(run(payload(three)));
  EXPECT_EQ(count("SELECT count(*) FROM mail_noise_cache"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM mail_classifier_examples"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM mail_items"), 0);
}

TEST_F(MailBatch, PayloadsWithNothingToJudge) {
  EXPECT_EQ(run(json{{"app_name", "Mail"}}).error(), "missing event_id");
  EXPECT_EQ(run(json{{"event_id", "7"}}).error(), "missing event_id");
  EXPECT_TRUE(run(json{{"event_id", event}}));
  json bad = payload(three);
  for (auto& m : bad["messages"]) m["ts_utc"] = "soon";
  EXPECT_TRUE(run(bad));
  ASSERT_TRUE(storage::forget_mail_sender(s, "Acme Bank"));
  EXPECT_TRUE(run(payload({three[0]})));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MailBatch, ABookingOpensAMeetingLoop) {
  const int64_t start_ms = mail::parse_rfc3339("2023-11-16T15:30:00+05:30")->epoch_ms;
  ASSERT_GT(start_ms, kNow);
  server.enqueue_for("classify_mail", Reply::json(200, chat_reply(R"({"items": [{"row_index": 0, "category": "event",
      "summary": "Ana booked a call.", "from_person": false, "resolve_watch_topic": null, "event_ts_label": null,
      "meeting": {"with": "Ana", "title": "Intro", "start": "2023-11-16T15:30:00+05:30", "cancelled": false,
                  "moved": false}}]})")));
  ASSERT_TRUE(run(payload({{"Calendly", "New event: Ana on Thursday 16 November 2023 3:30pm", kNow}})));
  int meetings = 0;
  for (const auto& t : storage::list_tasks(s))
    if (t.kind == "meeting") {
      ++meetings;
      EXPECT_EQ(t.description, "Call with Ana");
      EXPECT_EQ(t.deadline_ts, start_ms);
    }
  EXPECT_EQ(meetings, 1);
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  EXPECT_EQ(prep_checks, 1);
}

TEST_F(MailBatch, FortyFiveRowsBehindThreeWaitingJobs) {
  for (int i = 0; i < 3; ++i) storage::enqueue_job(s, "classify_mail", json{{"waiting", i}});
  std::vector<mail::MailRow> rows;
  for (int i = 0; i < 45; ++i) rows.push_back({"S", fmt::format("row {}", i), kNow + i});
  mail::queue_classify(s, event, "Mail", std::nullopt, "Gmail", rows);
  auto column = [&](const char* name, size_t i) {
    return one(fmt::format("SELECT {} FROM jobs WHERE kind = 'classify_mail' AND payload LIKE '%messages%' "
                           "ORDER BY id LIMIT 1 OFFSET {}", name, i));
  };
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'classify_mail'"), 6);
  const int64_t now = clock.now_ms();
  const int64_t after[] = {now, now + 80'000, now + 100'000};
  const char* priority[] = {"2", "0", "0"};
  const size_t sizes[] = {20, 20, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(column("run_after", i), std::to_string(after[i])) << i;
    EXPECT_EQ(column("priority", i), priority[i]) << i;
    auto p = json::parse(column("payload", i));
    EXPECT_EQ(p["messages"].size(), sizes[i]);
    EXPECT_EQ(p["account_id"], nullptr);
    EXPECT_EQ(p["site"], "Gmail");
  }
  mail::queue_classify(s, event, "Mail", std::nullopt, "Gmail", rows);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'classify_mail'"), 6);
}

TEST_F(MailBatch, ANewPromptJudgesLastWeeksUnkeptMailOnce) {
  conversation("m1", "Invoice 4411", "Mail");
  conversation("s1", "Ana", "Slack");
  message("m1", "Acme Bank", "incoming", "Your invoice is due", kNow - 2 * 86'400'000);
  message("m1", "Acme Bank", "incoming", "Reminder: invoice due", kNow - 86'400'000);
  message("m1", "Acme Bank", "incoming", "An old one", kNow - 8 * 86'400'000);
  message("s1", "Ana", "incoming", "lunch?", kNow - 1000);
  exec(fmt::format("UPDATE messages SET source_event_id = {}", event));
  s.set_string_setting("mail_reclassified_for_rules", "0000000000000000");
  vlog::Capture logs;
  mail::reclassify_for_rules(s);
  EXPECT_EQ(s.get_string_setting("mail_reclassified_for_rules"), mail::prompt_version());
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'classify_mail'"), 1);
  auto p = json::parse(one("SELECT payload FROM jobs WHERE kind = 'classify_mail'"));
  ASSERT_EQ(p["messages"].size(), 2u);
  EXPECT_EQ(p["messages"][0]["text"], "Your invoice is due");
  EXPECT_EQ(p["app_name"], "Mail");
  EXPECT_NE(logs.text().find("[mail] rules changed: 2 row(s) from the last week queued to be judged again"),
            std::string::npos);
  mail::reclassify_for_rules(s);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'classify_mail'"), 1);
  // The version is the FNV-1a 64 of the prompt's bytes.
  EXPECT_EQ(mail::prompt_version(), vhash::hex16(vhash::fnv1a64(mail::TRIAGE_PROMPT)));
  EXPECT_EQ(storage::mail_prompt_version(), mail::prompt_version());
}

TEST(MailExcerpt, FirstSentenceOrACutNear140Bytes) {
  const std::string first = std::string(44, 'a') + ". Second sentence here.";
  EXPECT_EQ(mail::excerpt(first), std::string(44, 'a') + ".");
  std::string words;
  while (words.size() < 300) words += "word ";
  const std::string cut = mail::excerpt(words);
  EXPECT_TRUE(cut.ends_with("word…")) << cut;
  EXPECT_LE(cut.size(), 140u + 3u);
  EXPECT_EQ(mail::excerpt("Short. then  more\n text"), "Short. then more text");
  // No space before byte 141 and byte 140 inside a two-byte letter: the cut
  // moves back to the letter's start.
  std::string wide = "a";
  while (wide.size() < 300) wide += "é";
  const std::string w = mail::excerpt(wide);
  EXPECT_EQ(w, wide.substr(0, 139) + "…");
}

}  // namespace
