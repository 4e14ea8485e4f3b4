#pragma once
// The loop engine's application fixture with conversations and messages
// written straight into the store, and a look at what the model was asked.
#include <fmt/format.h>

#include "core/json.h"
#include "loops/loops_fixture.h"

namespace jobs_test {

class ChatAppTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("VELLORY_LOG_CONTENT", "1", 1);
  }
  void TearDown() override {
    unsetenv("VELLORY_LOG_CONTENT");
    LoopsAppTest::TearDown();
  }
  void conversation(const std::string& id, const std::string& title, const std::string& app_name = "Slack") {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at) VALUES ('{}', '{}', 'k-{}', '{}', 0, 0, 0)",
                     id, app_name, id, title));
  }
  void message(const std::string& conv, const char* sender, const std::string& direction, const std::string& text,
               int64_t ts, const char* quoted = nullptr, const char* person = nullptr) {
    ++hashes;
    auto q = [](const char* s) { return s ? fmt::format("'{}'", s) : std::string("NULL"); };
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, "
                     "reply_to_text) VALUES ('{}', {}, '{}', '{}', 'h{}', {}, {})",
                     conv, q(sender), direction, text, hashes, ts, q(quoted)));
    if (person) exec(fmt::format("UPDATE messages SET person_id = '{}' WHERE text_hash = 'h{}'", person, hashes));
  }
  int hashes = 0;
  std::vector<std::string> purposes() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.header("x-nimbo-purpose").value_or(""));
    return out;
  }
  // The user text of the i-th model request.
  std::string user_text(size_t i) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][1]["content"].get<std::string>() : "";
  }
  std::string system_text(size_t i) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][0]["content"].get<std::string>() : "";
  }
};

}  // namespace jobs_test
