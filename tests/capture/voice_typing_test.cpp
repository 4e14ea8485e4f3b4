// The voice's typing and screen tools against the in-memory desktop (one
// app "Fixture" in front with a message box), a real store holding the
// voice conversation's turns and a loopback model answering the checks:
// what is typed, what is put back, what is sent, and the stored reading.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "acting_fixture.h"
#include "app/headless_shell.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "tests/storage/storage_fixture.h"
#include "voice/live_loop.h"
#include "voice/session.h"
#include "voice/voice_calls.h"
#include "voice/work_threads.h"

namespace {

using json = nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;

std::string model_says(const std::string& content) {
  return json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class VoiceTyping : public acting_test::Acting {
 protected:
  void SetUp() override {
    Acting::SetUp();
    static int round = 0;
    clock.advance_ms(2'000'000 * ++round);  // past the checks' reply cache
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    setenv("OPENAI_API_KEY", "sk-test", 1);
    backend::reset_for_tests();
    endpoints::Table t;
    t.openai = server.base_url();
    endpoints::set(t);
    server.set_responder([this](const RecordedRequest& r) -> std::optional<Reply> {
      std::lock_guard lock(mu);
      if (r.body.find("sending cannot be undone") != std::string::npos) return Reply::json(200, model_says(send));
      return Reply::json(200, model_says(R"({"allowed":true})"));
    });
    session = *storage::open_session(*db, "Nimbo Voice", "voice", clock.now_ms());
    agent::set_current_session_id(session);
    agent::LAST_READING.set(std::nullopt);
    agent::LAST_READING_APP.set(std::nullopt);
    agent::PENDING_REQUEST.set(std::nullopt);
    agent::SCREEN_READING.store(false);
    agent::TYPED_SINCE_READING.store(false);
  }
  void TearDown() override {
    agent::set_current_session_id(std::nullopt);
    agent::LAST_READING.set(std::nullopt);
    agent::LAST_READING_APP.set(std::nullopt);
    endpoints::set({});
    backend::reset_for_tests();
    unsetenv("OPENAI_API_KEY");
    Acting::TearDown();
  }
  void user_said(const std::string& line) { storage::insert_session_turn(*db, session, "user", line); }
  std::string call(const std::string& name, const json& args = json::object()) {
    auto rt = agent::make_loop_runtime();
    auto feed = std::make_shared<agent::ToolFeed>(*rt.io, rt.wake, 16);
    agent::handle_function_call(app, {{{"id", "t"}, {"name", name}, {"arguments", args.dump()}}}, feed);
    std::string result = "(no answer)";
    while (feed->channel().try_receive([&](boost::system::error_code, agent::ToolEvent e) {
      if (e.finished) result = e.result;
    })) {
    }
    return result;
  }
  // A reading of the Fixture window, taken `age_ms` ago.
  void read_fixture(int64_t age_ms) {
    const int64_t at = clock.now_ms() - age_ms;
    agent::LAST_READING.set(agent::ScreenReading{"Fixture", "Chat", "Dana: are you coming tonight?", at});
    agent::LAST_READING_APP.set(agent::Stamped{"Fixture", at});
  }

  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  testsupport::LoopbackServer server;
  std::string session;
  std::mutex mu;
  std::string send = R"({"allowed":false})";
};

TEST_F(VoiceTyping, TypesWhatTheyAskedAndSendsOnlyWhenTheyAskToSend) {
  read_fixture(5'000);
  user_said("tell Dana yes I'll be there");
  const std::string report = call("type_into_field", {{"text", "Yes, I'll be there"}, {"send", true}});
  EXPECT_TRUE(report.starts_with("Typed 4 words into Fixture")) << report;
  EXPECT_NE(report.find(" Not sent: "), std::string::npos) << "no request to send in their words: " << report;
  EXPECT_EQ(box->value, "Yes, I'll be there");
  EXPECT_TRUE(agent::TYPED_SINCE_READING.load());

  // The stored reading now says that the box holds more.
  const std::string reading = call("whats_in_front");
  EXPECT_NE(reading.find(" You have typed into it since this reading, so its boxes hold more now;"), std::string::npos)
      << reading;
}

TEST_F(VoiceTyping, AReplaceWhoseTypingFailsPutsTheOldTextBack) {
  box->value = "Dinner is at eight, see you";
  box->caret = static_cast<int64_t>(text::char_count(*box->value));
  read_fixture(5'000);
  user_said("replace that with the new time");
  const std::string result =
      call("type_into_field", {{"text", "Dinner moved to nine"}, {"replace", true}, {"field", "Price"}});
  EXPECT_TRUE(result.starts_with("Not typed: ")) << result;
  EXPECT_TRUE(result.ends_with(" Their earlier text was put back as it was.")) << result;
  EXPECT_EQ(box->value, "Dinner is at eight, see you");
}

TEST_F(VoiceTyping, TheStoredReadingAnswersOnceWithTheQuestionThenWithout) {
  read_fixture(30'000);
  agent::PENDING_REQUEST.set(std::string("what does Dana want"));
  const std::string first = call("whats_in_front");
  EXPECT_EQ(first,
            "Their screen, read 30 s ago, in Fixture, \"Chat\". This IS the reading: do not call whats_in_front "
            "again. What they asked: \u201cwhat does Dana want\u201d. Do that now: answer a question out loud; if "
            "they asked you to draft or type something, call type_into_field with it. Type into Fixture only if they "
            "asked you to write something there.\nDana: are you coming tonight?");
  const std::string second = call("whats_in_front");
  EXPECT_EQ(second.find("What they asked"), std::string::npos) << "the question is taken once";
  EXPECT_TRUE(second.starts_with("Their screen, read 30 s ago, in Fixture")) << second;

  // Another app's reading is not this window's.
  agent::LAST_READING.set(agent::ScreenReading{"Mail", "Inbox", "x", clock.now_ms()});
  agent::SCREEN_READING.store(true);  // as if a new reading were under way: nothing starts
  EXPECT_TRUE(call("whats_in_front").starts_with("Their screen is already being read;"));
  agent::SCREEN_READING.store(false);
}

}  // namespace
