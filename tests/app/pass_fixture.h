#pragma once
// A headless app for calling the housekeeping pass directly: a real
// encrypted store in a temporary HOME, the privacy guard, the vector store,
// start-up's service hooks, a clock the test moves, and a loopback server
// playing the models (every embedding one unit vector) and the back end.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_shell.h"
#include "app/housekeeping.h"
#include "app/service_hooks.h"
#include "core/clock.h"
#include "core/guard.h"
#include "meetings/meeting_brief.h"
#include "memory/vector_store.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/temp_home.h"

namespace testapp {

struct PassFixture : ::testing::Test {
  static constexpr int64_t kNow = 1'700'000'000'000;  // 22:13 UTC

  std::unique_ptr<testsupport::TempHome> home;
  testsupport::LoopbackServer server;
  vclock::ManualClock clock{kNow};
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;

  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    setenv("TZ", "UTC", 1);
    tzset();
    home = std::make_unique<testsupport::TempHome>();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    server.set_fallback(testsupport::Reply::json(200, R"({"features":{"mcp":false}})"));
    server.route("/v1/embeddings", std::nullopt, testsupport::one_unit_vector(vector_store::kWidth));
    vclock::install(&clock);
    db = std::make_shared<storage::Storage>(storage::Storage::open());
    app.registry().manage(db);
    app.registry().manage(std::make_shared<guard::PrivacyGuard>());
    app.registry().manage(std::make_shared<vector_store::VectorStore>(
        vector_store::VectorStore::open(home->root() / "vectors")));
    app_hooks::set_service_hooks();
  }
  void TearDown() override {
    // A brief check the pass started ends before the store does.
    if (db) { EXPECT_TRUE(wait_for([&] { return !meeting_brief::busy(); })); }
    vclock::install(nullptr);
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
  }

  // Waits (bounded) for what the background threads say only by their
  // results.
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace testapp
