// The real program over its loopback transport: dismissing a loop twice
// queues one audit of the dismissal, which waits for a sign-in.
#include <gtest/gtest.h>

#include <fstream>

#include "app/child.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using namespace testapp;

TEST(AuditsProgram, DismissingTwiceQueuesOneDismissalAudit) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  std::string id;
  {
    auto db = storage::Storage::open();
    storage::NewTask t;
    t.description = "Send Priya the deck";
    t.source_app_name = "WhatsApp";
    t.source_window_title = "Priya";
    t.source_snippet = "[Priya] can you send the deck?";
    t.confidence = "high";
    id = storage::insert_task_at(db, t).id;
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(data / "headless.token") >> token;
  auto dismiss = [&] {
    Response r = request(port, http::verb::post, "/invoke/dismiss_task",
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                         nlohmann::json{{"id", id}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "null");
  };
  dismiss();
  // Without a sign-in the audit fails and waits to be tried again.
  child.wait_for(R"(\[jobs\] #\d+ classify_dismissal failed \(attempt 1/\d+\): not signed in, so review cannot run)");
  dismiss();
  EXPECT_EQ(child.stop(SIGTERM), 0);
  auto db = storage::Storage::open();
  EXPECT_EQ(storage::get_task(db, id)->status, "dismissed");
  EXPECT_EQ(storage::queued_job_count(db, "classify_dismissal"), 1);
  auto stats = storage::job_stats(db);
  int64_t all = 0;
  for (const auto& s : stats)
    if (s.kind == "classify_dismissal") all += s.count;
  EXPECT_EQ(all, 1);
  EXPECT_NE(child.output().find("[tasks] dismiss_task(id=\"" + id + "\")"), std::string::npos);
}

}  // namespace
