// The explanation pipeline against a model on loopback: a plan becomes
// "look-render" and the sentences "look-seg" one by one, the explanation
// is kept in the chat library with its record, and a newer question
// silences the worker of the older one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/headless_shell.h"
#include "look/look.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/accounts.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "voice/conversation_memory.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class LookPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    // Waits move the clock; the real millisecond lets the loopback model
    // answer in between.
    look::set_pause([this](int64_t ms) {
      clock.advance_ms(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    for (const char* e : {"look-render", "look-seg", "look-mode", "chats-changed"})
      app.listen(e, [this, e](const json& p) {
        std::lock_guard l(m);
        events.push_back({e, p});
        cv.notify_all();
      });
    auto& s = look::state();
    look::set_mode(app);
    s.circled_area.set(std::nullopt);
    s.explanation_title.set(std::nullopt);
    agent::LAST_USER_LINE_AT.set(std::nullopt);
  }
  void TearDown() override {
    // Look tasks still running hold the app, this clock and the models' address.
    look::set_mode(app);
    look::settle();
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
    look::set_pause(nullptr);
    vclock::install(nullptr);
  }
  // Waits (bounded in real time) until an event matches.
  template <class F>
  bool wait_event(F match) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (const auto& [n, p] : events)
        if (match(n, p)) return true;
      return false;
    });
  }
  std::vector<std::pair<std::string, json>> look_events() {
    std::lock_guard l(m);
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : events)
      if (e.first != "look-mode" || e.second.value("mode", "") != "idle") out.push_back(e);
    return out;
  }
  static json plan(const std::string& title, std::vector<std::string> says) {
    json segs = json::array();
    for (auto& s : says) segs.push_back({{"say", s}, {"show", json::array()}, {"marks", json::array()}});
    return {{"title", title},
            {"card", {{"title", title}, {"items", {{{"id", "t1"}, {"kind", "text"}, {"text", "hi"}}}}}},
            {"segments", segs}};
  }
  static testsupport::Reply model_says(const json& content) {
    return testsupport::Reply::json(200, testsupport::chat_reply(content.dump()));
  }

  testsupport::TempHome home;
  storage_test::TempDir dir;
  vclock::ManualClock clock;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  testsupport::LoopbackServer server;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> events;
};

TEST_F(LookPipeline, APlanIsDrawnThenSaidSentenceBySentenceAndKept) {
  const json p = plan("How a cache works", {"A cache keeps what you used lately.", "", "So the next read is fast."});
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_explain", model_says(p));
  look::show_how_it_works(app, "Show me how a cache works");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; })) << look_events().size();

  auto seen = look_events();
  std::vector<std::string> names;
  for (auto& [n, payload] : seen) names.push_back(n == "look-mode" ? "look-mode:" + payload.value("mode", "") : n);
  EXPECT_EQ(names, (std::vector<std::string>{"look-mode:thinking", "look-render", "look-seg", "look-seg", "look-seg",
                                             "look-seg", "chats-changed"}));
  EXPECT_EQ(seen[1].second["plan"], p);
  EXPECT_EQ(seen[1].second["region"]["topic"], true);
  EXPECT_EQ(seen[2].second, (json{{"i", 0}, {"say", "A cache keeps what you used lately."}}));
  EXPECT_EQ(seen[3].second, (json{{"i", 1}, {"say", ""}}));
  EXPECT_EQ(seen[4].second, (json{{"i", 2}, {"say", "So the next read is fast."}}));
  EXPECT_EQ(seen[5].second, (json{{"i", 3}, {"done", true}}));

  // Kept in the library: a chat session and the record, no picture for a topic.
  auto sessions = storage::list_sessions(*db, 10);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].title, "How a cache works");
  auto turns = storage::get_session_turns(*db, sessions[0].id);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].text, "Show me how a cache works");
  EXPECT_EQ(turns[1].text, "A cache keeps what you used lately. So the next read is fast.");
  const fs::path looks = accounts::data_dir() / "looks";
  std::ifstream rec(looks / (sessions[0].id + ".json"));
  const json record = json::parse(rec, nullptr, false);
  EXPECT_EQ(record, (json{{"plan", p}, {"app", ""}, {"question", "Show me how a cache works"}}));
  EXPECT_FALSE(fs::exists(looks / (sessions[0].id + ".jpg")));
}

TEST_F(LookPipeline, RepliesNestedTooDeepAreNotRead) {
  // Copying a value this deep would overflow the stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  auto says = [](const std::string& text) { return testsupport::Reply::json(200, testsupport::chat_reply(text)); };
  server.enqueue_for("look_pins", says(R"({"pins":)" + deep + "}"));
  auto pins = look::place_pins("jpeg", {{"the door", "the red door"}});
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0], (json{{"label", "the door"}}));
  server.enqueue_for("look_picture_brief", says(R"({"picture":"a red door in a white wall, seen from the street","x":)" +
                                                deep + "}"));
  EXPECT_FALSE(look::picture_brief("what does the door look like"));
}

TEST_F(LookPipeline, ANewerQuestionSilencesTheOlderWorker) {
  vlog::Capture log;
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  // The first plan waits at the gate until the second explanation is said.
  auto held = model_says(plan("Old answer", {"This is the old one."}));
  held.steps.insert(held.steps.begin(), testsupport::Reply::Step{testsupport::Reply::Step::Kind::Gate});
  server.enqueue_for("look_explain", std::move(held));
  server.enqueue_for("look_explain", model_says(plan("New answer", {"This is the new one."})));
  look::show_how_it_works(app, "How does a lock work");
  ASSERT_TRUE(server.wait_for_requests(2));
  // The user asks something else while the first plan is worked out.
  clock.advance_ms(2'000);
  agent::LAST_USER_LINE_AT.set(clock.now_ms());
  EXPECT_TRUE(look::answer_look(app, "What about a key").starts_with("Working it out now"));
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  server.open_gate();
  // The old worker wakes to a reply and says nothing of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.text().find("replaced or closed while it was worked out") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(log.text().find("replaced or closed while it was worked out"), std::string::npos) << log.text();
  for (auto& [n, p] : look_events()) {
    if (n == "look-render") { EXPECT_EQ(p["plan"]["title"], "New answer"); }
    if (n == "look-seg" && p.contains("say")) { EXPECT_EQ(p["say"], "This is the new one."); }
  }
  auto sessions = storage::list_sessions(*db, 10);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].title, "New answer");
}

}  // namespace
