// Mail triage through the real program: a classify_mail job waiting in the
// jobs table, the loopback model keeping one billing row, and the mail
// list the windows read.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"
#include "support/loopback_models.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

TEST(MailTriageProgram, AQueuedBatchBecomesOneListedMailItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = vclock::get().now_ms();
  {
    auto db = storage::Storage::open();
    const std::string seen = "Inbox";
    const int64_t event = storage::insert_event(db, "Mail", std::nullopt, "Inbox", "ax", seen, seen,
                                                static_cast<int64_t>(seen.size()), 0, 0, 0.0)
                              .second;
    json messages = json::array();
    messages.push_back({{"sender", "Acme Bank"}, {"text", "Your invoice 4411 for 120 EUR is due."}, {"ts_utc", now}});
    messages.push_back({{"sender", "News Weekly"}, {"text", "Ten things you missed."}, {"ts_utc", now}});
    storage::enqueue_job(db, "classify_mail",
                         json{{"event_id", event}, {"app_name", "Mail"}, {"account_id", nullptr}, {"site", nullptr},
                              {"messages", messages}});
  }
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.enqueue_for("classify_mail", Reply::json(200, chat_reply(R"({"items": [{"row_index": 0,
      "category": "billing", "summary": "Acme Bank sent invoice 4411 for 120 EUR.", "from_person": false,
      "resolve_watch_topic": "invoice paid", "event_ts_label": null}]})")));
  // Start-up embeds the seeded event; any vector serves.
  model.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
  // The start-up profile rewrite gets nothing to store.
  model.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-mail",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\[mail\] classified batch of 2 -> 1 surfaced)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  Response r = request(port, boost::beast::http::verb::post, "/invoke/list_mail_items",
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                       json{{"states", {"pending"}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const json items = json::parse(r.body);
  ASSERT_EQ(items.size(), 1u) << r.body;
  EXPECT_EQ(items[0]["category"], "billing");
  EXPECT_EQ(items[0]["sender"], "Acme Bank");
  EXPECT_EQ(items[0]["summary"], "Acme Bank sent invoice 4411 for 120 EUR.");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
  auto db = storage::Storage::open();
  EXPECT_EQ(storage::queued_job_count(db, "classify_mail"), 0);
}

}  // namespace
