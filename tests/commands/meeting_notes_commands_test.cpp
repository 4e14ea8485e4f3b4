// The meeting notes and helper commands over a real store and the shared
// meeting audio: the status and the notes switch, stopping by hand, notes
// already running, the helper's agenda and queue, and the meetings ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/meetings.h"
#include "commands/notes_commands.h"
#include "commands/tray_commands.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"
#include "meetings/assist.h"
#include "meetings/helper.h"
#include "meetings/meeting_audio.h"
#include "meetings/notes_item.h"
#include "models/backend.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'760'000'000'000;

class NotesCommands : public command_test::CommandFixture {
 protected:
  NotesCommands() {
    vclock::install(&clock);
    // No sound server: the tap refuses at once.
    setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
    app.registry().manage(audio);
    commands::register_meetings(reg);
    for (const char* e :
         {"meeting-state", "helper-state", "helper-queue", "helper-card", "meeting-prep-changed", "notch-notify"})
      record(e);
    meeting_assist::clear_queue();
    meeting_helper::live().quiet = false;
  }
  ~NotesCommands() override {
    audio->stop();
    meeting_assist::clear_queue();
    meeting_helper::live().quiet = false;
    unsetenv("PULSE_SERVER");
    vclock::install(nullptr);
  }

  // Capture as it runs during a call, without the transcription threads:
  // listening, a call and its open note with a line said.
  std::string running(std::optional<std::string> service) {
    audio->start(nullptr);
    // The tap's start runs on a thread of its own; it has answered once the
    // probe answer is known.
    for (int i = 0; i < 2000 && !audio->system_audio_ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(audio->system_audio_ok().has_value());
    if (service) audio->set_current(meeting_audio::CurrentMeeting{*service, kNow});
    const std::string note = *storage::start_meeting_note(*db, service.value_or("Call"), std::nullopt);
    audio->set_note_id(note);
    audio->transcript->append_final_in(meeting_transcribe::Speaker::Others, std::nullopt, "Shall we start?",
                                       std::nullopt);
    return note;
  }
  std::optional<storage::MeetingNote> note(const std::string& id) {
    for (auto& n : storage::list_meeting_notes(*db, 10))
      if (n.id == id) return n;
    return std::nullopt;
  }

  vclock::ManualClock clock{kNow};
  std::shared_ptr<meeting_audio::MeetingAudio> audio = std::make_shared<meeting_audio::MeetingAudio>();
};

TEST_F(NotesCommands, TheStatusReadsTheSwitchExactlyAndTheMeter) {
  EXPECT_EQ(call("get_meeting_audio").text,
            R"({"enabled":false,"running":false,"system_level":0.0,"system_frames":0,"system_audio_granted":null})");
  struct Case {
    const char* stored;
    bool enabled;
  } cases[] = {{"true", true}, {"TRUE", false}, {"1", false}, {" true", false}, {"false", false}};
  for (const auto& c : cases) {
    db->set_string_setting("meeting_notes_enabled", c.stored);
    EXPECT_EQ(ok("get_meeting_audio")["enabled"], c.enabled) << c.stored;
  }
  audio->meter->level = 2500;
  audio->meter->updates = 3;
  running("Zoom");
  const json status = ok("get_meeting_audio");
  EXPECT_EQ(status["running"], true);
  EXPECT_FLOAT_EQ(status["system_level"].get<float>(), 0.25f);
  EXPECT_EQ(status["system_frames"], 3);
  // The tap refused: the probe's answer is remembered.
  EXPECT_EQ(status["system_audio_granted"], false);
}

TEST_F(NotesCommands, SwitchingNotesOffEndsTheCallButLeavesTheStateEventToAStop) {
  {
    vlog::Capture log;
    EXPECT_EQ(ok("set_meeting_audio", R"({"listening":true})"), nullptr);
    EXPECT_EQ(db->get_string_setting("meeting_notes_enabled"), "true");
    EXPECT_NE(log.text().find("[meeting] notes are now allowed"), std::string::npos) << log.text();
  }
  {
    // Nothing runs: the switch is still written and the line printed.
    vlog::Capture log;
    EXPECT_EQ(ok("set_meeting_audio", R"({"listening":false})"), nullptr);
    EXPECT_EQ(db->get_string_setting("meeting_notes_enabled"), "false");
    EXPECT_NE(log.text().find("[meeting] notes are now off"), std::string::npos) << log.text();
  }
  const std::string id = running("Zoom");
  ok("set_meeting_audio", R"({"listening":false})");
  EXPECT_FALSE(audio->listening());
  ASSERT_TRUE(note(id));
  EXPECT_TRUE(note(id)->ended_at.has_value());
  EXPECT_NE(note(id)->transcript.find("Shall we start?"), std::string::npos);
  EXPECT_TRUE(emitted("meeting-state").empty());
}

TEST_F(NotesCommands, ADeclinedOfferIsRememberedAndGoesToTheMeetingsLog) {
  testsupport::TempHome home;
  vlog::Capture out;
  ASSERT_TRUE(call("decline_meeting_notes", R"({"key":"meet:abc-defg-hij:mic"})").ok);
  EXPECT_NE(out.text().find("[meeting] declined for meet:abc-defg-hij:mic"), std::string::npos);
  EXPECT_EQ(testsupport::slurp(app_paths::product_log_dir() / "meetings.log"),
            "1760000000 declined for meet:abc-defg-hij:mic\n");
  EXPECT_FALSE(audio->offer("meet:abc-defg-hij:mic"));
}

TEST_F(NotesCommands, StoppingByHandClosesTheNoteStopsCaptureAndTellsTheWindows) {
  const std::string id = running("Google Meet");
  EXPECT_EQ(ok("stop_meeting_notes"), nullptr);
  EXPECT_FALSE(audio->listening());
  ASSERT_TRUE(note(id));
  EXPECT_TRUE(note(id)->ended_at.has_value());
  EXPECT_EQ(emitted("meeting-state"), std::vector<json>{json::parse(R"({"listening":false,"service":null})")});
  EXPECT_EQ(audio->note_id(), std::nullopt);
}

TEST_F(NotesCommands, NotesAlreadyRunningAreNamedAndNothingElseStarts) {
  struct Case {
    std::optional<std::string> service;
    std::string reply;
  } cases[] = {{"Zoom", "Already taking notes in Zoom."}, {std::nullopt, "Already taking notes."}};
  for (const auto& c : cases) {
    running(c.service);
    if (!c.service) audio->set_current(std::nullopt);
    const int threads = audio->threads_started.load();
    const auto open = audio->note_id();
    EXPECT_EQ(ok("start_notes_here"), c.reply);
    EXPECT_EQ(audio->threads_started.load(), threads);
    EXPECT_EQ(audio->note_id(), open);
    EXPECT_FALSE(audio->started_by_hand.load());
    audio->close_note(*db);
    audio->stop();
  }
}

TEST_F(NotesCommands, AStartThatCannotRunAnswersItsOwnError) {
  backend::set_session_token(std::nullopt);
  const auto problem = backend::voice_problem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(rejected("start_notes_here"), *problem);
  EXPECT_FALSE(audio->listening());
  EXPECT_TRUE(storage::list_meeting_notes(*db, 5).empty());
}

TEST_F(NotesCommands, TheAgendaIsTrimmedLoggedWithoutItsWordsAndBlanksClearIt) {
  vlog::Capture log;
  EXPECT_EQ(ok("helper_set_agenda", R"({"text":"  Go through the Q2 figures \n"})"), nullptr);
  EXPECT_EQ(meeting_helper::call_context().about, "Go through the Q2 figures");
  EXPECT_NE(log.text().find("[meeting] helper agenda set: <25 bytes withheld>"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("Q2 figures"), std::string::npos);
  ok("helper_set_agenda", R"({"text":" \t "})");
  EXPECT_EQ(meeting_helper::call_context().about, "");
  const auto states = emitted("helper-state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["agenda"], "Go through the Q2 figures");
  EXPECT_EQ(states[1]["agenda"], "");
}

TEST_F(NotesCommands, TheNextCardComesOutOfTheQueueAndQuietModeOnlyHidesIt) {
  EXPECT_EQ(ok("helper_show_next"), nullptr);
  EXPECT_TRUE(emitted("helper-queue").empty());
  EXPECT_TRUE(emitted("helper-card").empty());
  auto card = [](std::string id) { return meeting_assist::answer_card(id, "Ask about " + id, {}, false, "Live answer"); };
  meeting_assist::present(app, card("first"), 1, false);
  meeting_assist::present(app, card("second"), 1, false);
  meeting_assist::present(app, card("third"), 1, false);
  ASSERT_EQ(meeting_assist::queue_view_for_tests().waiting_ids, (std::vector<std::string>{"second", "third"}));
  const size_t shown = emitted("helper-card").size();
  const size_t queued = emitted("helper-queue").size();

  ok("helper_show_next");
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "second");
  ASSERT_EQ(emitted("helper-card").size(), shown + 1);
  EXPECT_EQ(emitted("helper-card").back()["id"], "second");
  EXPECT_EQ(emitted("helper-queue").back(), json::parse(R"({"waiting":1})"));

  meeting_helper::live().quiet = true;
  ok("helper_show_next");
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "third");
  EXPECT_EQ(emitted("helper-card").size(), shown + 1);
  EXPECT_EQ(emitted("helper-queue").size(), queued + 2);
  EXPECT_EQ(emitted("helper-queue").back(), json::parse(R"({"waiting":0})"));
}

}  // namespace

namespace {

TEST_F(NotesCommands, TheMeetingsAheadComeSoonestFirstWithTheirPreparationInTheirFieldOrder) {
  auto meeting = [&](const std::string& what, int64_t in_ms) {
    storage::NewTask t;
    t.description = what;
    t.source_app_name = "Mail";
    t.source_snippet = "Talk then";
    t.deadline_ts = kNow + in_ms;
    t.confidence = "high";
    return storage::insert_task_with_contact_and_kind(*db, t, std::string_view("Ann Lee"), "meeting").id;
  };
  const std::string later = meeting("Budget review with Ann", 5 * 3'600'000);
  const std::string soon = meeting("Atlas sync with Ann", 2 * 3'600'000);
  for (const auto& id : {later, soon}) {
    storage::MeetingPrep prep;
    prep.task_id = id;
    prep.agenda = "Ann wants the Q2 figures.";
    prep.updated_at = kNow;
    storage::save_meeting_prep(*db, prep);
  }
  const json rows = ok("upcoming_meetings");
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["task_id"], soon);
  EXPECT_EQ(rows[1]["task_id"], later);
  std::vector<std::string> keys;
  const auto ordered = jsonx::ordered_json::parse(call("upcoming_meetings").text);
  for (const auto& [key, value] : ordered[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "description", "contact", "when", "code", "last_time", "app_name",
                                            "proposal", "prep"}));
  EXPECT_EQ(rows[0]["description"], "Atlas sync with Ann");
  EXPECT_EQ(rows[0]["when"], kNow + 2 * 3'600'000);
  EXPECT_EQ(rows[0]["prep"]["agenda"], "Ann wants the Q2 figures.");
  EXPECT_TRUE(emitted("meeting-prep-changed").empty());
}

}  // namespace

namespace {

TEST_F(NotesCommands, TheMenuItemStopsRunningNotesOrPrintsWhyTheyCannotStart) {
  std::vector<bool> titles;
  dock::set_notes_item_hook([&](bool active) { titles.push_back(active); });
  const std::string id = running("Zoom");
  {
    vlog::Capture log;
    dock::toggle_notes_from_menu(app);
    EXPECT_NE(log.text().find("[dock] notes stopped from the menu bar\n"), std::string::npos) << log.text();
  }
  EXPECT_FALSE(audio->listening());
  ASSERT_TRUE(note(id));
  EXPECT_TRUE(note(id)->ended_at.has_value());
  EXPECT_EQ(titles, std::vector<bool>{false});

  // Nothing runs and notes cannot start: the reason is printed, and
  // nothing else is shown.
  backend::set_session_token(std::nullopt);
  const auto problem = backend::voice_problem();
  ASSERT_TRUE(problem);
  {
    vlog::Capture log;
    dock::toggle_notes_from_menu(app);
    EXPECT_NE(log.text().find("[dock] notes: " + *problem + "\n"), std::string::npos) << log.text();
  }
  EXPECT_TRUE(emitted("notch-notify").empty());
  EXPECT_FALSE(audio->listening());
  EXPECT_EQ(titles, std::vector<bool>{false});
  dock::set_notes_item_hook(nullptr);
}

}  // namespace
