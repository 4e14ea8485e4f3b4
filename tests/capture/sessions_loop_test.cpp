// Work sessions as the capture loop keeps them: opened when it first stores
// an app's text, closed when another kind of app comes to the front, and
// titled before the loop has finished ending.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "capture/capture.h"
#include "core/clock.h"
#include "core/guard.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/atspi_memory.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace std::chrono_literals;
using ax::MemRef;
using ax::node;
using ax::titled;
using storage_test::RawDb;
using storage_test::TempDir;
using testsupport::Reply;

struct SessionsInLoop : ::testing::Test {
  vclock::ManualClock clock;
  TempDir dir;
  std::shared_ptr<storage::Storage> db = std::make_shared<storage::Storage>(
      storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
  std::shared_ptr<ax::MemoryTree> tree = std::make_shared<ax::MemoryTree>();
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  shell::HeadlessApp app;
  testsupport::LoopbackServer server;
  std::unique_ptr<capture::CaptureLoop> loop;

  void SetUp() override {
    vclock::install(&clock);
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    setenv("NIMBO_OPENAI_URL", server.base_url().c_str(), 1);
    endpoints::Table t;
    t.openai = server.base_url();
    endpoints::set(t);
    guard->activate(guard::storage_effects(*db, {}));
    db->set_bool_setting("background_capture_enabled", false);
    loop = std::make_unique<capture::CaptureLoop>(capture::LoopParts{&app, tree, db, guard, nullptr, 1});
  }
  void TearDown() override {
    loop.reset();
    backend::reset_for_tests();
    endpoints::set({});
    vclock::install(nullptr);
  }

  void add_app(int pid, std::string name, const std::string& title, const std::string& text) {
    auto window = titled("AXWindow", title);
    // A browser's text is its page's.
    (name == "Firefox" ? window->add(node("AXWebArea")) : window)->add(node("AXStaticText", text));
    ax::MemoryTree::App a;
    a.info = {.pid = pid, .name = std::move(name)};
    a.element = node("AXApplication");
    a.element->add(window);
    a.focused = window;
    tree->add_app(a);
  }
  void front(int pid) {
    tree->set_front(pid);
    clock.advance_ms(1000);
    if (loop->step(true).kind == capture::CaptureLoop::Wait::Channel) loop->after_wait();
  }
  std::vector<std::string> sessions() {
    return RawDb(dir / "vellory.db")
        .rows("SELECT kind, source_app, coalesce(ended_at - started_at, 'open'), title FROM sessions "
              "ORDER BY started_at");
  }
};

TEST_F(SessionsInLoop, SwitchingKindClosesTheSessionAndEndingTheLoopWaitsForItsTitle) {
  // The model answers slowly: ending the loop must wait for it.
  nlohmann::json message = {{"role", "assistant"}, {"content", "Planning the spring release notes"}};
  nlohmann::json reply = {{"choices", nlohmann::json::array({{{"index", 0}, {"message", message}}})}};
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}}).piece(reply.dump(), 300ms));
  add_app(100, "Firefox", "Release notes - Firefox", "Spring release notes: what changed for customers");
  add_app(101, "Cursor", "main.cpp - Cursor", "int main() { return 0; }");

  front(100);
  EXPECT_EQ(sessions(), (std::vector<std::string>{"research|Firefox|open|Firefox session"}));
  front(101);
  ASSERT_TRUE(loop->session());
  EXPECT_EQ(loop->session()->kind, "coding");
  ASSERT_TRUE(server.wait_for_requests(1));
  loop.reset();

  EXPECT_EQ(sessions(), (std::vector<std::string>{"research|Firefox|1000|Planning the spring release notes",
                                                  "coding|Cursor|open|Cursor session"}));
  auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("Spring release notes"), std::string::npos);
}

}  // namespace
