// The in-call helper's commands and the call notes' commands on the command
// bench: modes, card settings and quick actions as tables, the quiet flag
// under concurrent presses, past cards, own notes, cloud transcription and
// the microphone test driven by an injected clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "command_fixture.h"
#include "commands/meetings.h"
#include "core/clock.h"
#include "core/log.h"
#include "meetings/assist.h"
#include "meetings/helper.h"
#include "meetings/meeting_audio.h"
#include "storage/meetings/meetings.h"

namespace {

using namespace std::chrono_literals;
using command_test::json;

// The keys of a reply's object, in the order written.
std::string keys_of(const std::string& text) {
  const auto parsed = jsonx::ordered_json::parse(text);
  std::string out;
  for (const auto& item : parsed.items()) out += item.key() + " ";
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class CallHelper : public command_test::CommandFixture {
 protected:
  CallHelper() {
    app.registry().manage(audio);
    commands::register_meetings(reg);
    meeting_helper::live().quiet.store(false);
    meeting_assist::LIVE.store(false);
    meeting_assist::clear_queue();
  }
  ~CallHelper() override {
    commands::end_microphone_test_for_tests();
    commands::set_microphone_test_parts({});
    meeting_assist::set_answer_fn(nullptr);
    meeting_assist::LIVE.store(false);
    meeting_helper::live().quiet.store(false);
    vclock::install(nullptr);
  }

  std::string note(const std::string& service, int64_t started_at) {
    const std::string id = fmt::format("note-{}", started_at);
    raw.exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, transcript) "
                         "VALUES ('{}', '{}', {}, {}, 'You: hello there')",
                         id, service, started_at, started_at + 60'000));
    return id;
  }

  storage_test::RawDb raw{dir / "vellory.db"};

  std::shared_ptr<meeting_audio::MeetingAudio> audio = std::make_shared<meeting_audio::MeetingAudio>();
};

TEST_F(CallHelper, HelperModeIsStoredInItsCanonicalName) {
  record("helper-state");
  EXPECT_EQ(ok("helper_state")["mode"], "subtle");  // no row yet
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {{"  MEMORY ", "subtle"}, {"OFF", "quiet"}, {"", "active"}, {"film", "active"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ok("set_meeting_helper_mode", json{{"mode", c.given}}.dump()), c.kept) << c.given;
    EXPECT_EQ(db->get_string_setting("meeting_helper_mode"), c.kept) << c.given;
    EXPECT_EQ(emitted("helper-state").back()["mode"], c.kept) << c.given;
  }
  EXPECT_EQ(emitted("helper-state").size(), 4u);
}

TEST_F(CallHelper, CardSettingsReadBackWhatTheStoreHolds) {
  EXPECT_EQ(call("get_meeting_assist_settings").text, R"({"auto":true,"suggest":true,"private":true,"opacity":100})");
  struct Stored {
    const char* text;
    int opacity;
  } stored[] = {{"letters", 100}, {"55", 55}, {"7", 40}};
  for (const auto& s : stored) {
    db->set_string_setting("helper_card_opacity", s.text);
    EXPECT_EQ(ok("get_meeting_assist_settings")["opacity"], s.opacity) << s.text;
  }

  record("helper-card-opacity");
  struct Given {
    int64_t opacity;
    const char* kept;
  } given[] = {{10, "40"}, {250, "100"}, {-5, "40"}, {70, "70"}};
  for (const auto& g : given) {
    auto reply = ok("set_meeting_assist_settings", json{{"opacity", g.opacity}}.dump());
    EXPECT_EQ(db->get_string_setting("helper_card_opacity"), g.kept) << g.opacity;
    EXPECT_EQ(reply["opacity"], std::stoi(g.kept)) << g.opacity;
    EXPECT_EQ(emitted("helper-card-opacity").back(), std::stoi(g.kept)) << g.opacity;
  }
  // Opacity alone leaves the three switches without rows.
  for (const char* key : {"meeting_assist_auto", "meeting_assist_suggest", "meeting_assist_private"})
    EXPECT_FALSE(db->get_string_setting(key)) << key;

  // The switches without opacity send no opacity event.
  EXPECT_EQ(call("set_meeting_assist_settings", R"({"auto":false,"private":false})").text,
            R"({"auto":false,"suggest":true,"private":false,"opacity":70})");
  EXPECT_EQ(emitted("helper-card-opacity").size(), 4u);
  db->set_string_setting("meeting_assist_suggest", "TRUE");
  EXPECT_EQ(ok("get_meeting_assist_settings")["suggest"], false);
  // Letters for the opacity are refused while decoding and write nothing.
  EXPECT_NE(rejected("set_meeting_assist_settings", R"({"opacity":"55","auto":true})").find("invalid type"),
            std::string::npos);
  EXPECT_EQ(db->get_string_setting("meeting_assist_auto"), "false");
}

TEST_F(CallHelper, QuickActionsTakeTheExactWordsDuringACall) {
  std::mutex mu;
  std::vector<std::string> started;
  meeting_assist::set_answer_fn([&](shell::App&, uint64_t, std::string, std::vector<meeting_assist::Line>,
                                    meeting_assist::AnswerKind kind, std::optional<std::string>,
                                    std::shared_ptr<std::atomic<bool>>) {
    std::lock_guard lock(mu);
    started.push_back(meeting_assist::debug_name(kind));
  });
  struct Case {
    const char* action;
    bool in_call;
  } cases[] = {{"recap", true}, {"Recap", false}, {"fact_check", true}, {"x", false}, {"what_to_say", true}};
  for (const auto& c : cases)
    EXPECT_EQ(ok("meeting_assist_action", json{{"action", c.action}}.dump()), false) << "outside a call " << c.action;
  meeting_assist::LIVE.store(true);
  for (const auto& c : cases)
    EXPECT_EQ(ok("meeting_assist_action", json{{"action", c.action}}.dump()), c.in_call) << c.action;
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mu);
    return started.size() == 3;
  }));
  std::lock_guard lock(mu);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"Action(FactCheck)", "Action(Recap)", "Action(WhatToSay)"}));
}

TEST_F(CallHelper, QuietFlagFlipsOnceForEachPress) {
  record("helper-state");
  EXPECT_EQ(ok("helper_toggle_quiet"), true);
  EXPECT_EQ(ok("helper_toggle_quiet"), false);
  auto states = emitted("helper-state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["quiet"], true);
  EXPECT_EQ(states[1]["quiet"], false);

  // Presses from many threads at once: an even number of them leaves the
  // flag where it was, so none was lost to another.
  std::vector<std::thread> presses;
  for (int t = 0; t < 8; ++t)
    presses.emplace_back([this] {
      for (int i = 0; i < 50; ++i) meeting_helper::toggle_quiet(app);
    });
  for (auto& t : presses) t.join();
  EXPECT_FALSE(meeting_helper::live().quiet.load());
}

TEST_F(CallHelper, DismissQuietsTheHelperAndDropsItsCards) {
  record("helper-state");
  record("helper-queue");
  meeting_helper::Card card;
  card.id = "c1";
  card.title = "A point";
  card.body = "Something to say";
  meeting_assist::present(app, card, 1, true);
  card.id = "c2";
  meeting_assist::present(app, card, 1, false);
  ASSERT_TRUE(meeting_assist::queue_view_for_tests().current_id);
  vlog::Capture out;
  EXPECT_TRUE(ok("helper_dismiss_for_call").is_null());
  EXPECT_TRUE(meeting_helper::live().quiet.load());
  EXPECT_FALSE(meeting_assist::queue_view_for_tests().current_id);
  EXPECT_TRUE(meeting_assist::queue_view_for_tests().waiting_ids.empty());
  EXPECT_EQ(emitted("helper-state").back()["quiet"], true);
  EXPECT_NE(out.text().find("helper: stopped for this call"), std::string::npos) << out.text();
  // Nothing is left to show next.
  const size_t queued = emitted("helper-queue").size();
  EXPECT_TRUE(ok("helper_show_next").is_null());
  EXPECT_EQ(emitted("helper-queue").size(), queued);

  // Dismissed while presses race: once the presses are done, a dismissal
  // after them always leaves the helper quiet, and the presses in pairs
  // never lose one.
  std::vector<std::thread> presses;
  for (int t = 0; t < 4; ++t)
    presses.emplace_back([this] {
      for (int i = 0; i < 20; ++i) meeting_helper::toggle_quiet(app);
    });
  for (auto& t : presses) t.join();
  EXPECT_TRUE(meeting_helper::live().quiet.load());
  ok("helper_dismiss_for_call");
  EXPECT_TRUE(meeting_helper::live().quiet.load());
}

TEST_F(CallHelper, HistoryKeepsFiftyCallsWithTheirCardsOldestFirst) {
  for (int i = 0; i < 51; ++i) {
    auto id = note("Zoom", 1'000'000 + i * 10'000);
    storage::HelperCard card;
    card.kind = "answer";
    card.title = "late";
    card.body = "b";
    card.created_at = 2'000'000 + i * 10 + 5;
    storage::save_helper_card(*db, id, card);
    card.title = "early";
    card.created_at = 2'000'000 + i * 10;
    storage::save_helper_card(*db, id, card);
  }
  auto history = ok("helper_history");
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history[0]["started_at"], 1'000'000 + 50 * 10'000);  // newest call first
  for (const auto& call : history) {
    ASSERT_EQ(call["cards"].size(), 2u);
    EXPECT_EQ(call["cards"][0]["title"], "early");
    EXPECT_EQ(call["cards"][1]["title"], "late");
  }
  const std::string text = call("helper_history").text;
  EXPECT_EQ(keys_of(jsonx::ordered_json::parse(text)[0].dump()), "note_id service started_at ended_at participants cards ");
  EXPECT_EQ(keys_of(jsonx::ordered_json::parse(text)[0]["cards"][0].dump()),
            "kind label title body say sources confidence at ");
}

TEST_F(CallHelper, NotesListKeepsEveryKeyAndOwnNotesAreSaved) {
  for (int i = 0; i < 51; ++i) note("Zoom", 1'000'000 + i);
  auto notes = ok("list_meeting_notes");
  ASSERT_EQ(notes.size(), 50u);
  // Keys in record order, the unnamed other side written as null.
  EXPECT_EQ(keys_of(jsonx::ordered_json::parse(call("list_meeting_notes").text)[0].dump()),
            "id service title started_at ended_at transcript summary meeting_code participants summary_blocks "
            "transcript_lines others_name display_title dropped my_notes my_notes_at summarised_at ");
  EXPECT_TRUE(notes[0]["others_name"].is_null());
  EXPECT_EQ(notes[0]["my_notes"], "");

  const std::string id = notes[0]["id"];
  EXPECT_EQ(ok("save_meeting_my_notes", json{{"id", "no-such-note"}, {"text", "x"}}.dump()), false);
  EXPECT_EQ(ok("save_meeting_my_notes", json{{"id", id}, {"text", "Send the deck"}}.dump()), true);
  auto after = ok("list_meeting_notes");
  EXPECT_EQ(after[0]["my_notes"], "Send the deck");
  EXPECT_TRUE(after[0]["my_notes_at"].is_number_integer());
}

TEST_F(CallHelper, CloudTranscriptionNeedsAWayToTheModel) {
  // No own key and no session in this bench.
  const char* key = std::getenv("OPENAI_API_KEY");
  std::string saved = key ? key : "";
  unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(ok("get_cloud_transcription"), true);  // no row
  EXPECT_EQ(rejected("set_cloud_transcription", R"({"enabled":true})"), "Add an OpenAI key in Settings first.");
  EXPECT_FALSE(db->get_string_setting("cloud_transcription_enabled"));
  vlog::Capture out;
  EXPECT_EQ(ok("set_cloud_transcription", R"({"enabled":false})"), false);
  EXPECT_NE(out.text().find("[meeting] cloud transcription off"), std::string::npos);
  EXPECT_EQ(ok("get_cloud_transcription"), false);
  setenv("OPENAI_API_KEY", "sk-test-only", 1);
  EXPECT_EQ(ok("set_cloud_transcription", R"({"enabled":true})"), true);
  EXPECT_EQ(db->get_string_setting("cloud_transcription_enabled"), "true");
  if (key) setenv("OPENAI_API_KEY", saved.c_str(), 1);
  else unsetenv("OPENAI_API_KEY");
}

TEST_F(CallHelper, LiveTranscriptIsTheSharedSnapshot) {
  audio->transcript->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "hello", std::nullopt);
  audio->transcript->set_partial(meeting_transcribe::Speaker::Others, "and you");
  EXPECT_EQ(ok("get_live_transcript").dump(),
            R"({"lines":[{"speaker":"me","text":"hello"}],"partial_me":"","partial_others":"and you"})");
}

TEST_F(CallHelper, TranscriptionTestsWaitForTheCallToEnd) {
  audio->start(nullptr);
  ASSERT_TRUE(audio->listening());
  const std::string text = "A meeting is being transcribed right now -- stop it first.";
  EXPECT_EQ(rejected("probe_transcription", R"({"seconds":5})"), text);
  EXPECT_EQ(rejected("probe_languages", R"({"seconds":5})"), text);
  audio->stop();
}

// The microphone test with a fake microphone and a clock that moves by the
// waits the countdown makes.
class MicrophoneTest : public CallHelper {
 protected:
  MicrophoneTest() {
    vclock::install(&clock);
    record("probe-transcript");
  }
  void fake_microphone(std::function<void(int64_t)> wait) {
    commands::MicrophoneTestParts parts;
    parts.microphone = [this](shell::App&, std::shared_ptr<meeting_transcribe::Transcript> t,
                              std::shared_ptr<std::atomic<bool>> running) {
      // The words first: a recorder counted as running has written them.
      t->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "go forward", std::nullopt);
      const int now = ++active;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      while (running->load()) std::this_thread::sleep_for(1ms);
      --active;
    };
    parts.wait = std::move(wait);
    commands::set_microphone_test_parts(parts);
  }
  bool finished() {
    auto events = emitted("probe-transcript");
    return events.size() > from && events.back()["running"] == false;
  }
  size_t from = 0;
  vclock::ManualClock clock;
  std::atomic<int> active{0}, peak{0};
};

TEST_F(MicrophoneTest, SecondsAreClampedAndTheLastEventClosesAtZero) {
  // Time moves only once the recorder has written its words.
  fake_microphone([this](int64_t ms) {
    while (audio->transcript->snapshot().lines.empty()) std::this_thread::sleep_for(1ms);
    clock.advance_ms(ms);
  });
  struct Case {
    int64_t seconds;
    int64_t runs;  // the first event's remaining seconds
  } cases[] = {{0, 5}, {1, 5}, {90, 90}, {600, 120}};
  for (const auto& c : cases) {
    from = emitted("probe-transcript").size();
    EXPECT_TRUE(ok("probe_transcription", json{{"seconds", c.seconds}}.dump()).is_null()) << c.seconds;
    ASSERT_TRUE(wait_for([&] { return finished(); })) << c.seconds;
    commands::end_microphone_test_for_tests();
    auto all = emitted("probe-transcript");
    std::vector<json> events(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    EXPECT_EQ(events.front()["running"], true);
    EXPECT_EQ(events.front()["remaining"], c.runs) << c.seconds;
    for (const auto& e : events) EXPECT_GE(e["remaining"], 0);
    EXPECT_EQ(events.back()["remaining"], 0);
    EXPECT_EQ(events.back()["transcript"]["lines"][0]["text"], "go forward");
    // Every event but the last says it is running.
    for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["running"], true);
  }
  EXPECT_NE(rejected("probe_transcription", R"({"seconds":-1})").find("invalid"), std::string::npos);
  EXPECT_NE(rejected("probe_languages", R"({"seconds":-1})").find("invalid"), std::string::npos);
  EXPECT_NE(rejected("probe_transcription", "{}").find("missing required key seconds"), std::string::npos);
}

TEST_F(MicrophoneTest, ANewTestEndsTheRunningOneFirst) {
  // The clock stands still: a test runs until something ends it.
  fake_microphone([](int64_t) { std::this_thread::sleep_for(1ms); });
  ok("probe_transcription", R"({"seconds":120})");
  ASSERT_TRUE(wait_for([&] { return active.load() == 1; }));
  ok("probe_transcription", R"({"seconds":120})");
  ASSERT_TRUE(wait_for([&] { return active.load() == 1; }));
  EXPECT_EQ(peak.load(), 1);
  // The new test reset the transcript: one recorder's words only.
  EXPECT_EQ(audio->transcript->snapshot().lines.size(), 1u);
  commands::end_microphone_test_for_tests();
  EXPECT_EQ(active.load(), 0);
}

}  // namespace
