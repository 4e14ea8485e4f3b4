// The sign-up source report against a scripted back end: when it goes,
// what it carries, and when it counts as sent.
#include "commands/signup_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/log.h"
#include "models/backend.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/recording_app.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

struct SignupBench : ::testing::Test {
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  std::unique_ptr<storage::Storage> db;
  std::unique_ptr<testsupport::RecordingApp> app;
  vlog::Capture log;
  void SetUp() override {
    db = std::make_unique<storage::Storage>(storage::Storage::open_at(home.root() / "s.db", storage_test::test_key()));
    app = std::make_unique<testsupport::RecordingApp>(*db);
    ::setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    db->set_string_setting("signup_source", "podcast");
    db->set_string_setting("signup_source_sent", "false");
  }
  void TearDown() override {
    ::unsetenv("NIMBO_PROXY_URL");
    backend::set_session_token(std::nullopt);
  }
  // The detached report has printed its outcome.
  bool reported(const std::string& line) {
    for (int i = 0; i < 1000; ++i) {
      if (log.text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(SignupBench, SignedOutNothingGoes) {
  onboarding::send_signup_source(*app);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(log.text().find("[onboarding]"), std::string::npos);
}

TEST_F(SignupBench, AcceptedOnceAndAnEmptyDetailIsNull) {
  backend::set_session_token("tok");
  db->set_string_setting("signup_source_detail", "");
  server.enqueue(testsupport::Reply::with(500));
  onboarding::send_signup_source(*app);
  ASSERT_TRUE(reported("[onboarding] signup source not accepted: HTTP 500 -- will try again"));
  EXPECT_EQ(db->get_string_setting("signup_source_sent"), "false");

  server.enqueue(testsupport::Reply::with(204));
  onboarding::send_signup_source(*app);
  ASSERT_TRUE(reported("[onboarding] signup source sent (\"podcast\")"));
  EXPECT_EQ(db->get_string_setting("signup_source_sent"), "true");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/v1/signup-source");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[1].body, R"({"detail":null,"source":"podcast"})");

  // Sent: nothing more goes.
  onboarding::send_signup_source(*app);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(SignupBench, ASourceChangedMeanwhileStaysPending) {
  backend::set_session_token("tok");
  db->set_string_setting("signup_source_detail", "the one about memory");
  db->set_string_setting("signup_source_sent", "");
  server.enqueue(testsupport::Reply::with(200).gate_first());
  onboarding::send_signup_source(*app);
  ASSERT_TRUE(server.wait_for_requests(1));
  db->set_string_setting("signup_source", "friend");
  server.open_gate();
  ASSERT_TRUE(reported("[onboarding] signup source sent (\"podcast\")"));
  EXPECT_EQ(db->get_string_setting("signup_source_sent"), "");
  EXPECT_EQ(server.requests()[0].body, R"({"detail":"the one about memory","source":"podcast"})");
}

}  // namespace
