// The real program's pages in headless Chromium when what they stand on
// fails, as a user meets it: without a sound server, dictation from
// Settings › Voice (on this computer when signed out, through the cloud when
// signed in) says the microphone could not start and why, and never that it
// runs; the voice chat says the same in words a user reads; and Settings ›
// Usage, after the model answered 404 to every question, says what that
// means instead of the HTTP status and body.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "support/loopback_server.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"

namespace {

using namespace testapp;
using nlohmann::json;

constexpr const char* kNoMicrophone =
    "The microphone could not start: the sound service (PipeWire or PulseAudio) did not answer; check that it is "
    "running and try again.";

struct FailurePages : ::testing::Test {
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  // A display to read, so the guard is on and voice input may start.
  Xvfb x;
  std::optional<Child> program;

  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes from scripts/deps.sh";
    // Every model call fails as a withdrawn model does.
    backend.set_fallback(testsupport::Reply::json(404, "{}"));
  }

  // The program on a sound server that never answers; signed in to the
  // loopback back end when `signed_in`.
  Child& start(bool signed_in) {
    {
      auto db = storage::Storage::open();
      db.set_bool_setting("first_run_complete", true);
      if (signed_in) db.set_string_setting("proxy_session_token", "T");
    }
    auto env = backend_env(backend);
    env.push_back("PULSE_SERVER=unix:/nonexistent/quillet-test/native");
    env.push_back("DISPLAY=" + x.display());
    program.emplace(std::vector<std::string>{"--headless"}, env);
    return *program;
  }
  // Presses Settings' dictation control until its line says it could not
  // start.
  static json dictate(PageDriver& page, const std::string& shot) {
    return page.run_driver("drive_dictation.mjs", " 'could not start' '" + shot + "'");
  }
  // The driver ran to its end, and the page raised no error.
  static void expect_ran(const json& seen) {
    EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
    EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  }
  static void expect_failed_dictation(const json& seen, const std::string& how) {
    SCOPED_TRACE(how);
    expect_ran(seen);
    // Never said to run: the only line is why it did not.
    EXPECT_EQ(seen["lines"], json::array({kNoMicrophone})) << seen.dump(2);
    EXPECT_NE(seen["labelAfter"], "Stop dictation") << seen.dump(2);
  }
};

TEST_F(FailurePages, SignedOutDictationAndTheVoiceChatSayTheMicrophoneCouldNotStart) {
  NEED_PAGE_DRIVER();
  Child& program = start(false);
  PageDriver page(home, program);
  const json dictated = dictate(page, "settings-dictation-no-microphone");
  expect_failed_dictation(dictated, "on this computer");
  EXPECT_NE(program.output().find("[dictate] on-device dictation failed: "), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("[dictate] on-device dictation started"), std::string::npos) << program.output();

  const json chat = page.run_driver("drive_failures.mjs", " voice-chat");
  expect_ran(chat);
  EXPECT_EQ(chat["notice"], kNoMicrophone) << chat.dump(2);
  EXPECT_EQ(chat["label"], "Voice chat");
  EXPECT_EQ(program.stop(SIGTERM), 0) << program.output();
}

TEST_F(FailurePages, SignedInDictationSaysWhyAndUsageSaysWhatTheFailedAnswersMean) {
  NEED_PAGE_DRIVER();
  Child& program = start(true);
  PageDriver page(home, program);
  const json dictated = dictate(page, "settings-dictation-no-microphone-signed-in");
  expect_failed_dictation(dictated, "through the cloud");
  EXPECT_NE(program.output().find("[dictate] microphone failed: "), std::string::npos) << program.output();

  // Three questions the model does not answer make the trouble show.
  const auto port = static_cast<uint16_t>(std::stoi(page.base.substr(page.base.rfind(':') + 1)));
  for (int i = 0; i < 3; ++i) (void)invoke(port, page.token, "ask_nimbo", {{"question", "What's on today?"}});
  const json usage = page.run_driver("drive_failures.mjs", " usage");
  expect_ran(usage);
  EXPECT_EQ(usage["errors"], json::array({"The model Nimbo uses isn't available just now. Try again later."}))
      << usage.dump(2);
  const std::string text = usage.value("text", "");
  for (const char* raw : {"HTTP", "404", "{}", "OpenAI returned"})
    EXPECT_EQ(text.find(raw), std::string::npos) << "\"" << raw << "\" on Settings › Usage: " << text;
  EXPECT_EQ(program.stop(SIGTERM), 0) << program.output();
}

}  // namespace
