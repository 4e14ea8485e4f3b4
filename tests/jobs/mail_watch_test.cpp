// The mail watch: chunks of eight, the ration by the hour the calls are made
// in, the deferral to the next hour, the mail key and the judge's reply.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat_fixture.h"
#include "core/log.h"
#include "jobs/mail_watch.h"
#include "storage/jobs/jobs.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

constexpr int64_t kHour = 3'600'000;

std::vector<mail::WatchedItem> items(size_t n) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (size_t i = 0; i < n; ++i) rows.emplace_back(fmt::format("m{}", i), "bill paid");
  return mail::watched_items(rows, 0);
}

TEST(MailVerdicts, ReadingTheJudgesReply) {
  auto three = items(3);
  auto got = jobs::read_mail_verdicts(
      three, R"( {"verdicts": [{"id": "W1", "resolves": true, "understanding": null},
                               {"id": "W2", "resolves": false, "understanding": "no"},
                               {"id": "W3", "resolves": true, "understanding": "  Paid in full. "},
                               {"id": "W9", "resolves": true, "understanding": "ghost"},
                               {"id": 3, "resolves": true}]} )");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{"W1", "This resolved."}, {"W3", "Paid in full."}}));
  ASSERT_TRUE(jobs::read_mail_verdicts(three, R"({"verdicts": []})"));
  EXPECT_EQ(jobs::read_mail_verdicts(three, R"({"verdict": []})").error(), "no verdicts array");
  EXPECT_TRUE(jobs::read_mail_verdicts(three, "yes").error().starts_with("not JSON: "));
}

TEST(MailKey, SpacingDoesNotMatter) {
  EXPECT_EQ(jobs::mail_key("Your  payment\n of $5\twas received "), jobs::mail_key("Your payment of $5 was received"));
  EXPECT_NE(jobs::mail_key("Your payment of $5 was received"), jobs::mail_key("Your payment of $6 was received"));
  // FNV-1a 64 of the empty text is its offset basis.
  EXPECT_EQ(jobs::mail_key(""), "cbf29ce484222325");
  EXPECT_EQ(jobs::mail_key("a"), "af63dc4c8601ec8c");
}

class MailWatch : public jobs_test::ChatAppTest {
 protected:
  void SetUp() override {
    ChatAppTest::SetUp();
    sign_in_with_key();
    // Each test in its own hour, so the process-wide ration starts empty.
    static int64_t hour = 0;
    clock.set_now_ms(kNow + (++hour) * 10 * kHour);
  }
  void watched(int n, const std::string& sender = "Acme Billing") {
    for (int i = 0; i < n; ++i)
      exec(fmt::format("INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at, "
                       "resolve_watch_topic) VALUES ('m{:02}', 'Gmail', 'billing', '{}', 'Invoice {} overdue', "
                       "'x', {}, 'invoice {} paid')",
                       i, sender, i, kNow + i, i));
  }
  // Answers every judgement with W1 resolved.
  void first_resolves(int calls) {
    for (int i = 0; i < calls; ++i)
      server.enqueue_for("mail_resolves",
                         Reply::json(200, chat_reply(R"({"verdicts":[{"id":"W1","resolves":true,"understanding":"Paid."}]})")));
  }
  // Every item line follows a line break ("WATCHING FOR:\n[W1] ...").
  size_t asked_items(size_t request) {
    auto text = user_text(request);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\n[W", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  Result<void> run(const std::string& text = "Payment received, thank you") {
    return jobs::watch_mail_resolutions(s, [this] { (void)app.emit("mail-items-changed"); }, "Acme Billing", text,
                                        kNow);
  }
};

TEST_F(MailWatch, TwentyRowsInChunksOfEight) {
  watched(20);
  first_resolves(3);
  vlog::Capture cap;
  ASSERT_TRUE(run());
  ASSERT_EQ(purposes(), (std::vector<std::string>(3, "mail_resolves")));
  EXPECT_EQ(asked_items(0), 8u);
  EXPECT_EQ(asked_items(1), 8u);
  EXPECT_EQ(asked_items(2), 4u);
  EXPECT_TRUE(user_text(2).ends_with("\n\nNEW EMAIL: Payment received, thank you"));
  // W1 of each chunk: the 1st, 9th and 17th rows.
  EXPECT_EQ(one("SELECT group_concat(id) FROM (SELECT id FROM mail_items WHERE state = 'resolved' ORDER BY id)"),
            "m00,m08,m16");
  EXPECT_EQ(one("SELECT resolved_reason FROM mail_items WHERE id = 'm08'"), "Paid.");
  EXPECT_EQ(one("SELECT count(*) FROM mail_resolve_checks"), "20");
  EXPECT_NE(cap.text().find("[mail] resolution watcher: 3 item(s) resolved"), std::string::npos) << cap.text();
  EXPECT_EQ(emitted("mail-items-changed").size(), 1u);

  // The same mail spaced differently is not judged again.
  ASSERT_TRUE(run("Payment   received,\nthank you"));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(MailWatch, SpentRationDefersToTheNextHourOnce) {
  watched(12);
  for (int i = 0; i < 39; ++i) ASSERT_TRUE(jobs::mail_ration().take(clock.now_ms()));
  server.enqueue_for("mail_resolves", Reply::json(200, chat_reply(R"({"verdicts":[]})")));
  vlog::Capture cap;
  ASSERT_TRUE(run());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_NE(cap.text().find("[mail] resolution watcher: this hour's 40 calls are spent; 12 item(s) wait"),
            std::string::npos)
      << cap.text();
  EXPECT_NE(cap.text().find("[mail] resolution watcher: deferred to the next hour; 1 resolve_mail job(s) queued"),
            std::string::npos);
  const int64_t now = clock.now_ms();
  EXPECT_EQ(one("SELECT run_after || '|' || priority FROM jobs WHERE kind = 'resolve_mail'"),
            fmt::format("{}|0", now - now % kHour + kHour));
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE kind = 'resolve_mail'"),
            fmt::format(R"({{"sender":"Acme Billing","text":"Payment received, thank you","ts":{}}})", kNow));
  // Only the unjudged four are left; a second deferral queues no twin.
  ASSERT_TRUE(run());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE kind = 'resolve_mail'"), "1");
  EXPECT_EQ(emitted("mail-items-changed").size(), 0u);

  // An old mail gets no fresh ration of its own: its time is not the hour.
  ASSERT_TRUE(jobs::watch_mail_resolutions(s, {}, "Acme Billing", "Another old mail", kNow - 500 * kHour));
  EXPECT_EQ(server.request_count(), 1u);

  // The next hour the calls are there again.
  clock.advance_ms(kHour);
  server.enqueue_for("mail_resolves", Reply::json(200, chat_reply(R"({"verdicts":[]})")));
  ASSERT_TRUE(run());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(one("SELECT count(*) FROM mail_resolve_checks"), "12");
}

TEST_F(MailWatch, AFailedJudgementSkipsOnlyItsChunk) {
  watched(10);
  server.enqueue_for("mail_resolves", Reply::json(200, chat_reply("not json")));
  first_resolves(1);
  vlog::Capture cap;
  ASSERT_TRUE(run());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_NE(cap.text().find("[resolution] mail-resolves: not JSON: "), std::string::npos) << cap.text();
  // The first chunk stays unchecked; the second is judged and W1 (m08) resolved.
  EXPECT_EQ(one("SELECT count(*) FROM mail_resolve_checks"), "2");
  EXPECT_EQ(one("SELECT id FROM mail_items WHERE state = 'resolved'"), "m08");
}

}  // namespace
