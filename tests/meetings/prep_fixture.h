#pragma once
// A real store, vector store and headless application with a loopback
// model server, and short ways to put meeting loops, chats and stored
// research in them, for the preparation tests.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "core/guard.h"
#include "memory/vector_store.h"
#include "meetings/helper.h"
#include "storage/conversations/conversations.h"
#include "storage/meetings/meetings.h"
#include "storage/research/research.h"
#include "storage/tasks_fixture.h"
#include "support/loopback_models.h"

namespace prep_test {

using tasks_test::kNow;
constexpr int64_t kHour = 3'600'000;

class PrepTest : public tasks_test::LoopStoreTest {
 protected:
  PrepTest() {
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    // Memory searches of the people blocks embed their query.
    server.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
    app.registry().manage(std::shared_ptr<storage::Storage>(&s, [](storage::Storage*) {}));
    app.registry().manage(std::shared_ptr<vector_store::VectorStore>(&vectors, [](vector_store::VectorStore*) {}));
    app.registry().manage(std::make_shared<guard::PrivacyGuard>());
    app.set_event_sink([this](const std::string& event, const std::string&) {
      std::lock_guard lock(events_mutex);
      events.push_back(event);
    });
    s.set_string_setting("user_name", "Sam");
  }
  ~PrepTest() override {
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
  }

  // The model answers `content` to the next request of that purpose.
  void reply(const std::string& purpose, const std::string& content) {
    server.enqueue_for(purpose, testsupport::Reply::json(200, testsupport::chat_reply(content)));
  }
  // The same, held back until the test opens the server's gate.
  void held_reply(const std::string& purpose, const std::string& content) {
    auto r = testsupport::Reply::json(200, testsupport::chat_reply(content));
    r.steps.insert(r.steps.begin(), {testsupport::Reply::Step::Kind::Gate, "", {}});
    server.enqueue_for(purpose, std::move(r));
  }
  // The user texts of the requests of one purpose, in order.
  std::vector<std::string> user_texts(const std::string& purpose) { return texts(purpose, "user"); }
  std::vector<std::string> texts(const std::string& purpose, const std::string& role) {
    std::vector<std::string> out;
    for (auto& r : server.requests()) {
      if (r.header("x-nimbo-purpose").value_or("") != purpose) continue;
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object()) continue;
      for (auto& m : body["messages"])
        if (m["role"] == role) out.push_back(m["content"].get<std::string>());
    }
    return out;
  }
  int64_t count(const std::string& name) {
    std::lock_guard lock(events_mutex);
    return std::count(events.begin(), events.end(), name);
  }
  // Waits (bounded) until the event was emitted n times: the background
  // threads say they are done only through it.
  bool wait_events(const std::string& name, int64_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (count(name) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A meeting loop due `ahead` ms from now.
  storage::Task meeting(const std::string& id, const std::string& description, int64_t ahead = 2 * kHour,
                        const std::string& extra = "") {
    add(id, description,
        fmt::format("kind = 'meeting', deadline_ts = {}{}", kNow + ahead, extra.empty() ? "" : ", " + extra));
    return *storage::get_task(s, id);
  }
  // Research of the meeting kept now (current), as a JSON object.
  void research(const std::string& loop_id, const nlohmann::json& object) {
    storage::save_person_research(s, "meeting3:" + loop_id, "meeting", std::nullopt, object.dump(), {}, kNow);
  }
  // A chat that carries the text, with messages (sender, text) oldest
  // first; a blank sender marks the user's own message.
  std::string chat(const std::string& app_name, const std::string& title,
                   const std::vector<std::pair<std::string, std::string>>& lines, bool group = false) {
    auto id = storage::upsert_conversation(s, app_name, app_name + "|" + title, title, std::nullopt, kNow - kHour);
    EXPECT_TRUE(id);
    int64_t ts = kNow - kHour;
    for (auto& [sender, text] : lines) {
      storage::NewMessage m;
      if (!sender.empty()) m.sender = sender;
      m.direction = sender.empty() ? "outgoing" : "incoming";
      m.text = text;
      m.ts_utc = ts += 60'000;
      (void)storage::insert_message_full(s, *id, m);
    }
    if (group) (void)storage::set_conversation_is_group(s, *id, true);
    return *id;
  }
  storage::MeetingPrep stored(const std::string& id) { return storage::meeting_prep_for_task(s, id).value(); }

  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path() / "vectors");
  testsupport::LoopbackServer server;
  shell::HeadlessApp app;
  std::mutex events_mutex;
  std::vector<std::string> events;
};

}  // namespace prep_test
