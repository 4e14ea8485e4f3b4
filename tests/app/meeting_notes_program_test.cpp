// The real program taking notes on a call while signed in: accepting the
// offer streams both sides to the fake listen service, the windows hear the
// state and the transcript, and a crash leaves a note that the next start
// closes at its last save with both sides.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/private_pulse.h"
#include "support/speech_fixture.h"
#include "support/ws_server.h"
#include "meetings/meeting_stream.h"
#include "tests/app/child.h"

namespace {

using testapp::Child;

TEST(MeetingNotesProgram, BothSidesAreNotedAndACrashKeepsTheLastSave) {
  const auto turn = testsupport::speech_turn();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
  }
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  pulse.set_default_source("micbus.monitor");
  // The back end's listen service; its other paths answer "not found".
  testsupport::WsServer listen{"test-session", std::chrono::milliseconds(0), "/v1/listen"};
  listen.on_first_audio({R"({"type":"Results","is_final":true,"speech_final":true,"channel":{"alternatives":[)"
                         R"({"transcript":"go forward","words":[{"word":"go","speaker":0},{"word":"forward","speaker":0}]}]}})"});
  const std::string base = "http://127.0.0.1:" + std::to_string(listen.port());
  std::string note;
  {
    Child child({"--headless"}, {"NIMBO_PROXY_URL=" + base});
    const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    std::string token;
    std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
    child.wait_for(R"(\+\d+ ms setup ends)");
    testapp::EventStream events(port, token);
    auto r = testapp::request(port, boost::beast::http::verb::post, "/invoke/accept_meeting_notes",
                              {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                              R"({"service":"Google Meet","helper":false,"key":"Google Meet:abc-defg-hij"})");
    ASSERT_EQ(r.status, 200) << r.body << child.output();
    note = child.wait_for(R"(\[meeting\] taking notes in Google Meet \(note ([^)]+)\))");
    events.read_until("meeting-state");
    // Loading the speech model is slow on a busy machine.
    child.wait_for(R"(\[meeting\] microphone open)", std::chrono::seconds(180));
    child.wait_for(R"(\[meeting\] listening to system audio)");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pulse.play("micbus", testsupport::said_twice(), 16000);
    pulse.play("speakers", testsupport::said_twice(), 16000);
    events.read_until("meeting-transcript");
    child.wait_for(R"(\[meeting\] You: <\d+ bytes withheld>)", std::chrono::seconds(30));
    child.wait_for(R"(\[meeting\] Speaker 1: <\d+ bytes withheld>)", std::chrono::seconds(30));
    // Two periodic saves later, the program dies without closing anything.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    child.stop(SIGKILL);
    EXPECT_EQ(child.output().find("go forward"), std::string::npos) << "said words reached standard output";
  }
  {
    Child child({"--headless"}, {"NIMBO_PROXY_URL=" + base});
    child.wait_for(R"(\[meeting\] closed 1 note\(s\) left open by a restart)");
    child.wait_for(R"(\+\d+ ms setup ends)");
    EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
  }
  auto db = storage::Storage::open();
  auto notes = storage::list_meeting_notes(db, 5);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, note);
  EXPECT_TRUE(notes[0].ended_at.has_value());
  // Both sides reached the note before the crash.
  EXPECT_NE(notes[0].transcript.find("You: go forward"), std::string::npos) << notes[0].transcript;
  EXPECT_NE(notes[0].transcript.find("Speaker 1: go forward"), std::string::npos) << notes[0].transcript;
  // The fake heard each side with the exact query of its side.
  auto targets = listen.accepted_targets();
  const std::string others =
      "/v1/listen?token=test-session&" + meeting_stream::meeting_query(48000, meeting_transcribe::Speaker::Others);
  const std::string me =
      "/v1/listen?token=test-session&" + meeting_stream::meeting_query(44100, meeting_transcribe::Speaker::Me);
  EXPECT_NE(std::find(targets.begin(), targets.end(), others), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), me), targets.end());
  // The meetings log is private and carries no said words.
  const auto log = home.root() / ".local/state/Quillet/meetings.log";
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::slurp(log).find("go forward"), std::string::npos);
}

}  // namespace
