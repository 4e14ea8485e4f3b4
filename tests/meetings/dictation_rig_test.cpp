// Typing into the focused field of a real app on the desktop rig (Xvfb,
// openbox, the GTK fixture app): line ends and a character outside the
// keyboard, and dictation typing spoken words once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "core/log.h"
#include "core/text.h"
#include "capture/typing.h"
#include "meetings/voice_listener.h"
#include "platform/x11.h"
#include "support/private_pulse.h"
#include "support/speech_fixture.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

struct DictationRig : ::testing::Test {
  rig::Desktop desktop;
  rig::Child app;

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    auto ws = x11::Workspace::open();
    ASSERT_TRUE(ws) << ws.error();
    ASSERT_TRUE(rig::wait_until([&] { return (*ws)->active_pid() == app.pid(); }, 20s));
  }
  void run(const std::string& c) {
    app.send(c);
    ASSERT_TRUE(app.expect("ok")) << c;
  }
  std::string field(const std::string& name) { return rig::fixture_field(app, name); }
  // The characters counted by each "typed {} chars" line.
  static std::vector<size_t> typed_counts(const std::string& log) {
    std::vector<size_t> out;
    const std::string mark = "[dictation] typed ";
    for (size_t p = log.find(mark); p != std::string::npos; p = log.find(mark, p + 1))
      out.push_back(std::stoul(log.substr(p + mark.size())));
    return out;
  }
};

TEST_F(DictationRig, TypesLineEndsAndAnEmoji) {
  run("area notes");
  run("focus notes");
  vlog::Capture out;
  ASSERT_TRUE(speech::type_text("a\r\nb\rc \U0001F600 done"));
  EXPECT_TRUE(rig::wait_until([&] { return field("notes") == "a\nb\nc \U0001F600 done"; }, 10s)) << field("notes");
  // Characters, not bytes, and the line breaks count.
  EXPECT_EQ(typed_counts(out.text()), std::vector<size_t>{12}) << out.text();
  EXPECT_TRUE(speech::type_text(""));
  EXPECT_EQ(typed_counts(out.text()).size(), 1u);

  // Without a display there is nothing to type into.
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  EXPECT_FALSE(speech::type_text("lost"));
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_NE(out.text().find("[dictation] couldn't create an event source"), std::string::npos);
}

TEST_F(DictationRig, DictationTypesTheSpokenWordsOnce) {
  const auto turn = testsupport::speech_turn();
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  pulse.set_default_source("micbus.monitor");
  run("field msg");
  run("focus msg");
  shell::HeadlessApp shell_app;
  std::atomic<int> transcripts{0};
  shell_app.listen("voice-transcript", [&](const nlohmann::json&) { ++transcripts; });
  vlog::Capture out;
  speech::VoiceListener listener;
  // Played again on a loaded machine, each time into a new turn.
  std::string before;
  bool heard = false;
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    const size_t typed_before = typed_counts(out.text()).size();
    listener.start_in(shell_app, {}, speech::ListenMode::Dictation);
    ASSERT_TRUE(rig::wait_until(
        [&] { return out.text().find("audio engine running=true", out.text().rfind("listen_loop starting")) != std::string::npos; },
        20s));
    std::this_thread::sleep_for(300ms);
    pulse.play("micbus", testsupport::said_twice(), 16000);
    ASSERT_TRUE(rig::wait_until([&] { return !listener.mode().has_value(); }, 30s)) << out.text();
    const std::string now = field("msg");
    ASSERT_TRUE(now.starts_with(before)) << now;
    const std::string added = now.substr(before.size());
    const auto counts = typed_counts(out.text());
    ASSERT_LE(counts.size(), typed_before + 1) << "typed twice in one turn: " << out.text();
    if (counts.size() == typed_before + 1) { EXPECT_EQ(text::char_count(added), counts.back()) << added; }
    heard = added.find("go forward") != std::string::npos;
    before = now;
  }
  EXPECT_TRUE(heard) << before << "\n" << out.text();
  EXPECT_EQ(transcripts.load(), 0);
  EXPECT_EQ(out.text().find("go forward"), std::string::npos);
}

}  // namespace
