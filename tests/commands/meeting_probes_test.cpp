// The meeting settings' commands: summarising a noted meeting again and
// probing the system-audio tap, through the registry.
#include <cstdlib>

#include "commands/meetings.h"
#include "meetings/meeting_audio.h"
#include "tests/commands/command_fixture.h"

namespace {

class MeetingProbes : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    // No sound server: the tap can only refuse.
    setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
    app.registry().manage(audio);
    commands::register_meetings(reg);
  }
  void TearDown() override {
    audio->stop();
    unsetenv("PULSE_SERVER");
  }
  std::shared_ptr<meeting_audio::MeetingAudio> audio = std::make_shared<meeting_audio::MeetingAudio>();
};

TEST_F(MeetingProbes, SummarisingAMeetingThatIsGoneSaysSo) {
  EXPECT_EQ(rejected("summarise_meeting", R"({"id":"n1"})"), "That meeting is no longer here.");
  EXPECT_FALSE(rejected("summarise_meeting", "{}").empty());
}

TEST_F(MeetingProbes, TheSystemAudioProbeAnswersAtOnceWhileACallIsNoted) {
  // No call: the refused tap answers false and is remembered.
  EXPECT_EQ(ok("probe_system_audio"), false);
  EXPECT_EQ(audio->system_audio_ok(), std::optional<bool>(false));
  audio->start(nullptr);
  EXPECT_EQ(ok("probe_system_audio"), true);
}

}  // namespace
