// The learn_procedures job with the real playbook services: the material
// from the record, one model call and one embedding call on a loopback
// server, the checked operations written to a real store.
#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "core/log.h"
#include "jobs/dispatch.h"
#include "jobs/procedures.h"
#include "memory/procedural/procedural.h"
#include "memory/vector_store.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

class Learning : public jobs_test::ChatAppTest {
 protected:
  void SetUp() override {
    ChatAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void three_sent_messages() {
    conversation("c1", "Mum", "WhatsApp");
    message("c1", nullptr, "outgoing", "ok see you at 6", kNow - 3 * 3'600'000);
    message("c1", nullptr, "outgoing", "on my way", kNow - 2 * 3'600'000);
    message("c1", nullptr, "outgoing", "thanks, love you", kNow - 3'600'000);
  }
  std::string run() {
    storage::Job job{1, "learn_procedures", "{}", "running", 0, kNow, std::nullopt, kNow};
    auto r = jobs::run_job(jobs::Context{s, vectors, &app}, job);
    if (!r) return r.error();
    return *r == jobs::Outcome::Done ? "done" : "waits";
  }
  std::string one_op_reply(const std::string& op) {
    return chat_reply("Here is what I found:\n```json\n{\"operations\": [" + op + "]}\n```\nThat is all.");
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
};

TEST_F(Learning, AStyleFromThreeSentMessagesIsLearnedAndEmbedded) {
  sign_in_with_key();
  three_sent_messages();
  server.enqueue_for("procedure",
                     Reply::json(200, one_op_reply(R"({"op": "add", "kind": "style", "scope": "WhatsApp",
                       "title": "Short lowercase lines", "evidence": ["M1", "m2", "[M3]"]})")));
  server.enqueue_for("embedding", testsupport::one_unit_vector(3));
  vlog::Capture cap;
  ASSERT_EQ(run(), "done");
  EXPECT_EQ(purposes(), (std::vector<std::string>{"procedure", "embedding"}));
  auto body = nlohmann::json::parse(server.requests()[0].body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  EXPECT_TRUE(user_text(0).starts_with("THE PLAYBOOK NOW")) << user_text(0);
  EXPECT_EQ(nlohmann::json::parse(server.requests()[1].body)["input"],
            nlohmann::json::array({"style WhatsApp: Short lowercase lines.  "}));
  EXPECT_NE(cap.text().find("[procedures] learned style pr_"), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("[procedures] pass: +1 added, 0 reinforced, 0 revised, 0 contradicted, 0 retired, 0 "
                            "dropped\n"),
            std::string::npos);
  EXPECT_EQ(one("SELECT kind, scope, confidence, support, embedding IS NOT NULL FROM procedures"),
            "style|WhatsApp|tentative|3|1");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence WHERE source_kind = 'message'"), 3);
  EXPECT_EQ(s.get_string_setting("procedures_learned_at"), std::to_string(kNow));
  EXPECT_EQ(emitted("procedures-changed").size(), 1u);
}

TEST_F(Learning, AFailedCallLeavesThePlaybookUntouched) {
  three_sent_messages();
  exec("INSERT INTO procedures (id, kind, title, first_seen_at, last_seen_at, updated_at) VALUES ('pr_old', "
       "'routine', 'Old', 1, 1, 1)");  // pruning would retire it
  EXPECT_EQ(run(), "not signed in, so procedure cannot run -- sign in under Settings");
  sign_in_with_key();
  server.enqueue_for("procedure", Reply::json(500, R"({"error": {"message": "boom"}})"));
  EXPECT_NE(run(), "done");
  EXPECT_EQ(one("SELECT status FROM procedures"), "active");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence"), 0);
  EXPECT_EQ(s.get_string_setting("procedures_learned_at"), std::nullopt);
  EXPECT_TRUE(emitted("procedures-changed").empty());
}

// Nothing to learn from: no call, the stamp stays, the windows still hear.
TEST_F(Learning, NoRecordMeansNoCall) {
  sign_in_with_key();
  ASSERT_EQ(run(), "done");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(s.get_string_setting("procedures_learned_at"), std::nullopt);
  EXPECT_EQ(emitted("procedures-changed").size(), 1u);
}

// Queued once however often it is due.
TEST_F(Learning, QueueingKeepsOneWaitingPass) {
  procedural::learn_if_due(app);
  procedural::learn_if_due(app);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'learn_procedures'"), 1);
  s.set_string_setting("procedures_learned_at", std::to_string(kNow - 1000));
  exec("DELETE FROM jobs");
  procedural::learn_if_due(app);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
}

}  // namespace
