// The call watcher on an injected clock: offers and their keys, declining,
// withdrawing, and the stop rules that close a running note; and the
// meetings log file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "app/headless_shell.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"
#include "meetings/meeting_audio.h"
#include "models/backend.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

using capture::MeetingWindowState;
using nlohmann::json;

class Watcher : public ::testing::Test {
 protected:
  Watcher() {
    vclock::install(&clock);
    // No sound server: a tap start fails at once.
    setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    audio = std::make_shared<meeting_audio::MeetingAudio>();
    audio->window_reader = [this](meeting_audio::MeetingAudio&) { return window; };
    app.registry().manage(audio);
    backend::set_session_token(std::string("session"));
    db->set_string_setting("meeting_notes_enabled", "true");
    for (const char* e : {"meeting-offer", "meeting-offer-withdrawn", "meeting-state"})
      app.listen(e, [this, name = std::string(e)](const json& payload) {
        std::lock_guard lock(mu);
        events.emplace_back(name, payload);
      });
  }
  ~Watcher() override {
    backend::set_session_token(std::nullopt);
    unsetenv("PULSE_SERVER");
    vclock::install(nullptr);
  }

  std::vector<std::pair<std::string, json>> take_events() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
  void tick(std::string app_name, std::optional<std::string> title) { meeting_audio::watch_tick(app, app_name, title); }

  // Notes running on a fresh note, as accepting an offer leaves them,
  // without the audio threads.
  std::string start_notes() {
    audio->start(nullptr);
    for (int i = 0; i < 400 && !audio->system_audio_ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto id = storage::start_meeting_note(*db, "Google Meet", std::nullopt);
    EXPECT_TRUE(id);
    audio->set_note_id(*id);
    audio->activity_mark = audio->mark_now();
    return *id;
  }

  vclock::ManualClock clock;
  testsupport::TempHome home;
  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<meeting_audio::MeetingAudio> audio;
  MeetingWindowState window = MeetingWindowState::InCall;
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
};

const std::string kMeetTitle = "Meet - abc-defg-hij";

TEST_F(Watcher, OffersOncePerCallAndOnlyWhenSwitchedOnAndRouted) {
  db->set_string_setting("meeting_notes_enabled", "false");
  tick("Google Chrome", kMeetTitle);
  backend::set_session_token(std::nullopt);
  db->set_string_setting("meeting_notes_enabled", "true");
  tick("Google Chrome", kMeetTitle);
  EXPECT_TRUE(take_events().empty());

  backend::set_session_token(std::string("session"));
  tick("Google Chrome", kMeetTitle);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "meeting-offer");
  EXPECT_EQ(ev[0].second, (json{{"service", "Google Meet"}, {"key", "Google Meet:abc-defg-hij"}}));
  clock.advance_ms(1000);
  tick("Google Chrome", kMeetTitle);
  EXPECT_TRUE(take_events().empty());

  // Declined: no offer for that call until a reset.
  audio->decline("Google Meet:abc-defg-hij");
  EXPECT_FALSE(audio->offered());
  tick("Google Chrome", kMeetTitle);
  EXPECT_TRUE(take_events().empty());

  // 45 s without a call: every pass withdraws (and resets the declines).
  clock.advance_ms(44'000);
  tick("Files", std::nullopt);
  EXPECT_TRUE(take_events().empty());
  clock.advance_ms(1'000);
  tick("Files", std::nullopt);
  tick("Files", std::nullopt);
  ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].first, "meeting-offer-withdrawn");
  tick("Google Chrome", kMeetTitle);
  EXPECT_EQ(take_events().size(), 1u);

  // The window says the call ended: the outstanding offer is withdrawn once.
  window = MeetingWindowState::Ended;
  clock.advance_ms(5'000);
  tick("Google Chrome", kMeetTitle);
  clock.advance_ms(5'000);
  tick("Google Chrome", kMeetTitle);
  ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "meeting-offer-withdrawn");
}

TEST_F(Watcher, ADeclinedMicrophoneKeyStaysQuietForEightHours) {
  ASSERT_TRUE(audio->offer("Slack:mic"));
  audio->decline("Slack:mic");
  EXPECT_TRUE(audio->reset_prompts());
  EXPECT_FALSE(audio->reset_prompts());
  clock.advance_ms(2 * 3'600'000);
  EXPECT_FALSE(audio->offer("Slack:mic"));
  clock.advance_ms(6 * 3'600'000);
  EXPECT_TRUE(audio->offer("Slack:mic"));
}

TEST_F(Watcher, StopRulesCloseTheNote) {
  struct Case {
    const char* name;
    MeetingWindowState window;
    bool by_hand;
    int64_t silence_before_ms;  // -1: people keep talking; else the last words this long ago
    int64_t kept_at_ms;         // still running this long after the last sighting
    int64_t stopped_at_ms;      // stopped by this long after it
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"the Meet window shows the end", MeetingWindowState::Ended, false, 0, 9'000, 10'000,
       "call is over -- stopping notes"},
      {"a background tab while people talk", MeetingWindowState::NoMeetingWindow, false, -1, 850'000, 900'000,
       "no meeting seen for a long time -- stopping notes"},
      {"a background tab and a minute of silence", MeetingWindowState::NoMeetingWindow, false, 60'000, 0, 60'000,
       "no meeting window and nobody has spoken for a minute -- stopping notes"},
      {"started by hand, five quiet minutes", MeetingWindowState::NoMeetingWindow, true, 400'000, 295'000, 300'000,
       "started by hand, and nobody has spoken for five minutes -- stopping notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance_ms(10'000);  // past the window read kept from the case before
    window = MeetingWindowState::InCall;
    const std::string id = start_notes();
    audio->started_by_hand = c.by_hand;
    audio->transcript->settle(meeting_transcribe::Speaker::Me, "hello there");
    tick("Google Chrome", kMeetTitle);
    take_events();
    // The window goes; talking keeps last_speech_ms fresh (or not).
    window = c.window;
    clock.advance_ms(5'000);
    vlog::Capture out;
    for (int64_t t = 5'000; t <= c.stopped_at_ms; t += 5'000) {
      if (c.silence_before_ms < 0) audio->transcript->set_partial(meeting_transcribe::Speaker::Others, "talking");
      if (c.silence_before_ms > 0) audio->transcript->last_speech_ms = clock.now_ms() - c.silence_before_ms;
      tick("Files", std::nullopt);
      if (t <= c.kept_at_ms) { EXPECT_TRUE(audio->listening()) << t; }
      if (!audio->listening()) break;
      clock.advance_ms(5'000);
    }
    EXPECT_FALSE(audio->listening());
    EXPECT_NE(out.text().find(c.reason), std::string::npos) << out.text();
    auto ev = take_events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().first, "meeting-state");
    EXPECT_EQ(ev.back().second, (json{{"listening", false}, {"service", nullptr}}));
    EXPECT_EQ(audio->note_id(), std::nullopt);
    EXPECT_EQ(audio->current_or_last_note_id(), id);
    auto notes = storage::list_meeting_notes(*db, 10);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().id, id);
    EXPECT_TRUE(notes.front().ended_at.has_value());
    EXPECT_NE(notes.front().transcript.find("You: hello there"), std::string::npos);
  }
}

TEST_F(Watcher, AFailedTapKeepsTheStopRules) {
  start_notes();
  EXPECT_EQ(audio->system_audio_ok(), false);
  EXPECT_TRUE(audio->last_error().has_value());
  EXPECT_TRUE(audio->listening());
  window = MeetingWindowState::Ended;
  tick("Files", std::nullopt);
  clock.advance_ms(10'000);
  tick("Files", std::nullopt);
  EXPECT_FALSE(audio->listening());
}

TEST_F(Watcher, AnEmptyShortNoteIsDiscardedOnClose) {
  vlog::Capture out;
  const std::string id = start_notes();
  audio->close_note(*db);
  EXPECT_NE(out.text().find("note " + id + " had no transcript -- discarded"), std::string::npos) << out.text();
  EXPECT_TRUE(storage::list_meeting_notes(*db, 10).empty());
  audio->stop();
}

TEST_F(Watcher, TheMeetingsLogIsPrivate) {
  clock.set_now_ms(1'700'000'000'000);
  vlog::Capture out;
  meeting_transcribe::log_meeting("x");
  EXPECT_NE(out.text().find("[meeting] x"), std::string::npos);
  const auto file = app_paths::product_log_dir() / "meetings.log";
  EXPECT_EQ(testsupport::slurp(file), "1700000000 x\n");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
