// Dictation through the real program on the desktop rig: a GTK box has the
// focus, a private sound server's default source carries the user's voice,
// and the back end is one loopback server that speaks the realtime
// transcription protocol on /v1/dictate and plays the model for the polish.
// Toggling dictation from Settings in headless Chromium (as a user presses
// it, tests/node/drive_dictation.mjs) types the polished sentence into the
// box, the control's line saying what the dictation did after each press;
// toggling again ends it, with dictation.log private and free of what was
// said; and
// a second start with a link brings the running program to "today".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/app_paths.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "support/private_pulse.h"
#include "support/ws_server.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kHeard = "send the budget to priya by friday";
constexpr const char* kPolished = "Send the budget to Priya by Friday.";

// `seconds` of a 300 Hz tone at 24 kHz, 16-bit mono: the user speaking.
std::string voice(double seconds) {
  std::string out(static_cast<size_t>(24000 * seconds) * 2, '\0');
  for (size_t i = 0; i < out.size(); i += 2) {
    auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 300 * static_cast<double>(i / 2) / 24000));
    out[i] = static_cast<char>(v & 0xff);
    out[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

size_t frames_of(const std::vector<testsupport::WsFrame>& frames, const std::string& type) {
  size_t n = 0;
  for (const auto& f : frames)
    if (!f.binary && f.text.find("\"type\":\"" + type + "\"") != std::string::npos) ++n;
  return n;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DictationProgram : ::testing::Test {
  testsupport::TempHome home;
  // Started in the test's own process, not in the test program.
  std::optional<rig::Desktop> desktop;
  std::optional<rig::Keyring> keyring;
  rig::Child app;
  testsupport::PrivatePulse pulse;
  testsupport::WsServer server{"T", 0ms, "/v1/dictate"};
  std::vector<std::string> model_asked;
  std::mutex model_mutex;

  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    desktop.emplace();
    keyring.emplace(home.root());
    ASSERT_TRUE(desktop->ok()) << desktop->error();
    ASSERT_TRUE(keyring->ready()) << "the rig's keyring never came up";
    ASSERT_TRUE(pulse.ready()) << "the private sound server never came up";
    pulse.set_default_source("micbus.monitor");
    {
      auto db = storage::Storage::open();
      db.set_string_setting("proxy_session_token", "T");
      // Past the first run, whose steps would cover Settings.
      db.set_bool_setting("first_run_complete", true);
    }
    // The model: both the polish of a heard sentence and the recheck at the
    // end answer the polished sentence; nothing else is answered.
    server.on_http([this](const std::string& target, const std::string& body)
                       -> std::optional<std::pair<int, std::string>> {
      if (target != "/v1/chat/completions") return std::nullopt;
      const bool polish = body.find("THE SENTENCE AS HEARD") != std::string::npos;
      const bool recheck = body.find("THE DICTATION") != std::string::npos;
      if (!polish && !recheck) return std::nullopt;
      {
        std::lock_guard lock(model_mutex);
        model_asked.push_back(polish ? "polish" : "recheck");
      }
      return std::make_pair(200, testapp::chat_reply(json{{"text", kPolished}}.dump()));
    });
    ASSERT_TRUE(desktop->start_fixture(app, "Fixture"));
    app.send("field subject");
    ASSERT_TRUE(app.expect("ok"));
    app.send("focus subject");
    ASSERT_TRUE(app.expect("ok"));
  }

  std::vector<std::string> env() const {
    return {"NIMBO_PROXY_URL=http://127.0.0.1:" + std::to_string(server.port()), "PULSE_SERVER=" + pulse.server(),
            "VELLORY_LOG_CONTENT=0"};
  }
};

TEST_F(DictationProgram, ToggledDictationTypesThePolishedSentenceAndKeepsItOutOfTheLog) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  testapp::Child program({"--headless"}, env());
  const auto port = testapp::ready_port(program);
  const std::string token = testapp::token_of(home);
  testapp::EventStream events(port, token);
  testapp::PageDriver page(home, program);
  // One press of the Settings control; what its line showed until `awaited`.
  auto press = [&](const std::string& awaited, const std::string& shot) {
    return page.run_driver("drive_dictation.mjs", " '" + awaited + "' '" + shot + "'");
  };

  const std::string dictating = "Dictating: the words go where the cursor is.";
  auto started = press(dictating, "settings-dictation-started");
  EXPECT_FALSE(started.contains("error")) << started.dump(2) << program.output();
  EXPECT_EQ(started["problems"], json::array()) << started.dump(2);
  EXPECT_EQ(started["labelBefore"], "Start or stop dictation") << "no command says whether one runs";
  EXPECT_EQ(started["lines"], json::array({dictating})) << "the line said something else first";
  EXPECT_EQ(started["labelAfter"], "Stop dictation");
  events.read_until(R"("active":true)");
  EXPECT_NE(events.seen(R"("via":"cloud")"), 0u) << "dictation did not go through the cloud recogniser";
  ASSERT_TRUE(server.wait_for([](const auto& f) { return frames_of(f, "session.update") > 0; }, 30s))
      << "the live socket never opened\n"
      << program.output();

  // The user speaks, then pauses: the recogniser commits the buffer once and
  // the service answers with what it heard.
  pulse.play("micbus", voice(1.5));
  ASSERT_TRUE(server.wait_for([](const auto& f) { return frames_of(f, "input_audio_buffer.commit") > 0; }, 30s))
      << "no pause was committed\n"
      << program.output();
  server.send_text(json{{"type", "conversation.item.input_audio_transcription.completed"},
                        {"item_id", "item_1"},
                        {"content_index", 0},
                        {"transcript", kHeard}}
                       .dump());
  EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "subject") == kPolished; }, 60s))
      << "the box holds \"" << rig::fixture_field(app, "subject") << "\"\n"
      << program.output();

  auto stopped = press("Dictation stopped.", "settings-dictation-stopped");
  EXPECT_FALSE(stopped.contains("error")) << stopped.dump(2) << program.output();
  EXPECT_EQ(stopped["problems"], json::array()) << stopped.dump(2);
  ASSERT_FALSE(stopped["lines"].empty()) << stopped.dump(2);
  EXPECT_EQ(stopped["lines"].back(), "Dictation stopped.") << stopped.dump(2);
  EXPECT_EQ(stopped["labelAfter"], "Start dictation");
  events.read_until(R"("active":false)");
  program.wait_for(R"(\[dictate\] done: \d+ words typed)", 60s);
  EXPECT_EQ(rig::fixture_field(app, "subject"), kPolished) << "the let-go recheck changed the box";
  {
    std::lock_guard lock(model_mutex);
    EXPECT_NE(std::find(model_asked.begin(), model_asked.end(), "polish"), model_asked.end());
  }

  const auto log_path = app_paths::product_log_dir() / "dictation.log";
  struct stat st {};
  ASSERT_EQ(stat(log_path.c_str(), &st), 0) << "no dictation.log";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = slurp(log_path);
  EXPECT_NE(log.find("[dictate] done:"), std::string::npos) << log;
  for (const char* word : {"budget", "Budget", "priya", "Priya", "friday", "Friday"})
    EXPECT_EQ(log.find(word), std::string::npos) << "\"" << word << "\" is in dictation.log:\n" << log;
  EXPECT_EQ(log.find("token=T"), std::string::npos) << "the socket address carries the token";

  // A second start hands its link to the running program, which goes to
  // "today".
  testapp::Child second({"quillet://x"}, env());
  EXPECT_EQ(second.wait(), 0) << second.output();
  const std::string seen = events.read_until("event: navigate");
  EXPECT_NE(seen.find("event: navigate\ndata: \"today\""), std::string::npos) << seen;

  EXPECT_EQ(program.stop(SIGTERM), 0) << program.output();
}

}  // namespace
