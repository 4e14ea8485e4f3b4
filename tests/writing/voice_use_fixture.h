#pragma once
// A real store with the user's own sent messages, a clock the test moves,
// and a loopback model server standing in for the model, for the parts of
// the writing voice that rank, rewrite, write style blocks and learn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "storage/conversations_fixture.h"
#include "support/loopback_models.h"
#include "writing/your_voice_samples.h"

namespace voice_use_test {

using testsupport::chat_reply;
using testsupport::Reply;

// Eight short messages in one manner: lowercase, no closing stop.
inline const std::vector<std::string> kTheirMessages = {
    "ok see you at 5pm then",       "sounds good, will bring it",   "yeah that works for me",
    "cool, sending it over now",    "no worries, talk tomorrow",    "on my way, five minutes",
    "sure thing, i can do monday",  "got it, thanks for the heads up",
};

class VoiceUse : public storage_test::ConversationStore {
 protected:
  void SetUp() override {
    unsetenv("NIMBO_PROXY_URL");
    testsupport::point_models_at(server);
    setenv("OPENAI_API_KEY", "sk-test", 1);
  }
  void TearDown() override {
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
    your_voice::set_own_writing_pool(nullptr);
  }

  // The user's own messages in a thread of an app, a minute apart, ending
  // an hour before now; returns the thread's id.
  std::string sent(std::string_view app, std::string_view title, const std::vector<std::string>& texts) {
    const std::string id = thread(app, title, kT0 - kDay);
    int64_t at = clock.now_ms() - kHour - static_cast<int64_t>(texts.size()) * kMinute;
    for (const auto& t : texts) put(id, out(t, at += kMinute));
    return id;
  }
  // One message the user sends now; its row id.
  int64_t send_now(const std::string& conversation, std::string_view text) {
    put(conversation, out(text, clock.now_ms()));
    return std::stoll(one("SELECT MAX(id) FROM messages"));
  }
  void answer(const std::string& json_text) { server.enqueue(Reply::json(200, chat_reply(json_text))); }
  void fail_next() { server.enqueue(Reply::json(500, R"({"error":{"message":"down"}})")); }

  // The i-th model request's message texts and purpose.
  std::string system_text(size_t i) { return message_text(i, 0); }
  std::string user_text(size_t i) { return message_text(i, 1); }
  std::string purpose(size_t i) { return server.requests().at(i).header("x-nimbo-purpose").value_or(""); }

  void voice_off() { s.set_int_setting("your_voice_on", 0); }

  testsupport::LoopbackServer server;

 private:
  std::string message_text(size_t i, size_t at) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    if (!body) return "";
    return (*body)["messages"][at]["content"].get<std::string>();
  }
};

}  // namespace voice_use_test
