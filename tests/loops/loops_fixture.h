#pragma once
// A real database with an injected clock for the loop engine's tests, a
// headless application handle that records what it emits, and a loopback
// model server with every credential cleared.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_shell.h"
#include "core/guard.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/tasks_fixture.h"
#include "support/loopback_models.h"

namespace loops_test {

using tasks_test::kNow;

using testsupport::chat_reply;

class LoopsDbTest : public tasks_test::LoopStoreTest {};

class LoopsAppTest : public LoopsDbTest {
 protected:
  void SetUp() override {
    unsetenv("OPENAI_API_KEY");
    testsupport::point_models_at(server);
    app.registry().manage(std::shared_ptr<storage::Storage>(&s, [](storage::Storage*) {}));
    app.registry().manage(guard);
    app.set_event_sink([this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(event, payload);
    });
  }
  void TearDown() override { testsupport::restore_models(); }
  void sign_in_with_key() { setenv("OPENAI_API_KEY", "sk-test", 1); }
  void set_guard(guard::GuardState state) { guard->set_state({}, state, std::nullopt); }
  // Events of that name, with their payloads.
  std::vector<std::string> emitted(const std::string& name) {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& [e, p] : events)
      if (e == name) out.push_back(p);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex);
    events.clear();
  }

  testsupport::LoopbackServer server;
  shell::HeadlessApp app;
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace loops_test
