#pragma once
// Rows of captured events, messages and progress for the loop-store tests.
#include <fmt/format.h>

#include "tasks_fixture.h"

namespace tasks2_test {

using namespace tasks_test;

constexpr int64_t kMin = 60'000;

class Store2Test : public LoopStoreTest {
 protected:
  static std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
      out.push_back(c);
      if (c == '\'') out.push_back('\'');
    }
    return out + "'";
  }
  void event(int64_t ts, const std::string& app, const std::string& title, const std::string& content = "text",
             const std::string& url = "") {
    exec(fmt::format("INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, "
                     "char_count, page_url) VALUES ({}, {}, {}, 'ax', {}, hex(randomblob(8)), 1, {})",
                     ts, q(app), q(title), q(content), url.empty() ? "NULL" : q(url)));
  }
  void outgoing(int64_t ts, const std::string& text, const std::string& app = "Slack",
                const std::string& title = "Ann") {
    exec(fmt::format("INSERT OR IGNORE INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at) VALUES ('c1', {}, 'k1', {}, 0, 0, 0)",
                     q(app), q(title)));
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) "
                     "VALUES ('c1', 'outgoing', {}, hex(randomblob(8)), {})",
                     q(text), ts));
  }
  void progress(const std::string& task_id, const std::string& artifact, const std::string& state = "in_progress",
                const std::string& extra = "") {
    exec(fmt::format("INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, state, "
                     "updated_at) VALUES ('{}', {}, 'Google Docs', 'Chrome', {}, {}, '{}', {})",
                     task_id, q(artifact), kNow - 3 * 3'600'000, kNow - 3 * 3'600'000, state, kNow));
    if (!extra.empty()) exec(fmt::format("UPDATE task_progress SET {} WHERE task_id = '{}'", extra, task_id));
  }
};

}  // namespace tasks2_test
