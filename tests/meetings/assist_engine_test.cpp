// The card queue and the live-assist loop on an injected clock: how long a
// card stays, the full queue and stale cards, forced cards, updates in
// place; which heard turns are answered, and when.
#include <gtest/gtest.h>

#include <mutex>

#include "app/headless_shell.h"
#include "core/clock.h"
#include "core/log.h"
#include "meetings/assist.h"
#include "meetings/helper_loop.h"
#include "meetings/meeting_audio.h"
#include "models/backend.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

using meeting_transcribe::Speaker;
using nlohmann::json;

class AssistFixture : public ::testing::Test {
 protected:
  AssistFixture() {
    vclock::install(&clock);
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    audio = std::make_shared<meeting_audio::MeetingAudio>();
    app.registry().manage(audio);
    for (const char* e : {"helper-card", "helper-card-update", "helper-queue", "helper-state"})
      app.listen(e, [this, name = std::string(e)](const json& payload) {
        std::lock_guard lock(mu);
        events.emplace_back(name, payload);
      });
    meeting_assist::clear_queue();
    meeting_helper::live().quiet = false;
    meeting_assist::set_answer_fn([this](shell::App&, uint64_t, std::string question, std::vector<meeting_assist::Line>,
                                         meeting_assist::AnswerKind kind, std::optional<std::string> card_id,
                                         std::shared_ptr<std::atomic<bool>> cancel) {
      {
        std::lock_guard lock(mu);
        answers.push_back({question, kind, card_id.value_or(""), cancel});
      }
      // Held answers stay "running" until superseded (bounded).
      for (int i = 0; hold && cancel && !cancel->load() && i < 400; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  ~AssistFixture() override {
    hold = false;
    meeting_assist::LIVE = false;
    meeting_assist::GENERATION += 1;
    // A helper thread a call start made must be gone before the app goes.
    meeting_helper::live().generation += 1;
    EXPECT_TRUE(meeting_helper::settle_for(10'000));
    // Answer threads of the recorder finish at once; give them the moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    meeting_assist::set_answer_fn(nullptr);
    meeting_assist::clear_queue();
    vclock::install(nullptr);
  }

  meeting_helper::Card card(std::string id, std::string body, bool streaming = false) {
    return meeting_assist::answer_card(std::move(id), std::move(body), {"general knowledge"}, streaming, "Live answer");
  }
  std::vector<std::pair<std::string, json>> take_events() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& [n, p] : take_events()) out.push_back(n);
    return out;
  }
  void say(Speaker who, std::string text) { audio->transcript->append_final_in(who, std::nullopt, text, std::nullopt); }
  size_t answer_count() {
    std::lock_guard lock(mu);
    return answers.size();
  }
  // Answer threads run detached: wait (bounded) until the recorder saw n.
  bool wait_answers(size_t n) {
    for (int i = 0; i < 2000 && answer_count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return answer_count() >= n;
  }
  // Live assist switched on as start() leaves it, without its thread.
  meeting_assist::AssistLoop live_loop() {
    meeting_assist::LIVE = true;
    meeting_assist::ANSWERS = 0;
    meeting_assist::CURSOR = audio->transcript->snapshot().lines.size();
    return meeting_assist::AssistLoop(app, meeting_assist::GENERATION.load());
  }

  struct Answer {
    std::string question;
    meeting_assist::AnswerKind kind;
    std::string card_id;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  vclock::ManualClock clock;
  testsupport::TempHome home;
  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<meeting_audio::MeetingAudio> audio;
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::vector<Answer> answers;
  std::atomic<bool> hold{false};
};

std::string words(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? " w" : "w");
  return s;
}

using CardQueue = AssistFixture;

TEST_F(CardQueue, DwellGrowsWithTheWordsWithinItsBounds) {
  struct Case {
    size_t words;
    int64_t ms;
  } cases[] = {{1, 8000}, {20, 13000}, {100, 25000}};
  for (const auto& c : cases) {
    meeting_helper::Card k;
    k.title = "T";  // one word of the count
    k.body = words(c.words - 1);
    EXPECT_EQ(meeting_assist::dwell_ms(k), c.ms) << c.words;
  }
}

TEST_F(CardQueue, WaitingCardsShowAfterTheScreenCardWasReadAndAFullQueueDropsTheLowest) {
  meeting_assist::present(app, card("a", "Headline\n" + words(18)), 80, false);  // 20 words with the title: 13000 ms
  meeting_assist::present(app, card("b", "B card"), 80, false);
  meeting_assist::present(app, card("c", "C card"), 100, false);
  vlog::Capture log;
  meeting_assist::present(app, card("d", "D card"), 80, false);
  EXPECT_NE(log.text().find("card queue full -- dropped assist card "), std::string::npos);
  auto view = meeting_assist::queue_view_for_tests();
  EXPECT_EQ(view.current_id, "a");
  EXPECT_EQ(view.waiting_ids, (std::vector<std::string>{"c", "b"}));  // priority first, then queued first
  take_events();

  clock.advance_ms(12'999);
  meeting_assist::show_next_card(app);
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "a");
  clock.advance_ms(1);
  meeting_assist::show_next_card(app);
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "c");
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "helper-card");
  EXPECT_EQ(ev[0].second["id"], "c");
  EXPECT_EQ(ev[1].second, (json{{"waiting", 1}}));
}

TEST_F(CardQueue, StaleWaitingCardsAreDroppedAndReported) {
  meeting_assist::present(app, card("on", "streaming", true), 80, false);
  meeting_assist::present(app, card("w", "waits"), 80, false);
  take_events();
  clock.advance_ms(44'999);
  meeting_assist::show_next_card(app);
  EXPECT_TRUE(take_events().empty());
  clock.advance_ms(1);
  vlog::Capture log;
  meeting_assist::show_next_card(app);
  EXPECT_NE(log.text().find("card queue: 1 stale card(s) dropped (kept in history)"), std::string::npos);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].second, (json{{"waiting", 0}}));
}

TEST_F(CardQueue, ForcedCardsReplaceAStreamingCardEvenWhenQuietAndUpdatesGoInPlace) {
  meeting_assist::present(app, card("s", "streaming", true), 80, false);
  meeting_helper::live().quiet = true;
  take_events();
  meeting_assist::present(app, card("f", "asked for"), 100, true);
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "f");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"helper-card"}));
  meeting_assist::present(app, card("h", "heard"), 80, false);  // waits behind f
  // A new version of the waiting card replaces it silently.
  meeting_assist::present(app, card("h", "heard, more"), 80, false);
  take_events();
  auto view = meeting_assist::queue_view_for_tests();
  ASSERT_EQ(view.waiting_cards.size(), 1u);
  EXPECT_EQ(view.waiting_cards[0].body, "heard, more");

  // An update of a waiting card changes it without an event; of an unknown
  // card does nothing.
  meeting_assist::update_card(app, "h", "Final words", false, std::vector<std::string>{"from memory"});
  meeting_assist::update_card(app, "nobody", "x", false, std::nullopt);
  EXPECT_TRUE(take_events().empty());
  view = meeting_assist::queue_view_for_tests();
  EXPECT_EQ(view.waiting_cards[0].title, "Final words");
  EXPECT_EQ(view.waiting_cards[0].sources, (std::vector<std::string>{"from memory"}));
}

TEST_F(CardQueue, TheFinalUpdateRestartsTheScreenCardsDisplayTime) {
  meeting_assist::present(app, card("s", "first words", true), 80, false);
  meeting_assist::present(app, card("w", "waiting"), 80, false);
  clock.advance_ms(30'000);
  meeting_assist::update_card(app, "s", "Still going", true, std::nullopt);
  meeting_assist::show_next_card(app);
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "s");  // streaming holds the screen
  meeting_assist::update_card(app, "s", "Done\n" + words(18), false, std::vector<std::string>{"general knowledge"});
  auto view = meeting_assist::queue_view_for_tests();
  EXPECT_FALSE(view.current_streaming);
  EXPECT_EQ(view.current_dwell_ms, 13000);
  auto ev = take_events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2].second["streaming"], true);
  EXPECT_EQ(ev.back().second["streaming"], false);
  EXPECT_EQ(ev.back().second["title"], "Done");
  clock.advance_ms(12'000);
  meeting_assist::show_next_card(app);
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "s");
  clock.advance_ms(1'000);
  meeting_assist::show_next_card(app);
  EXPECT_EQ(meeting_assist::queue_view_for_tests().current_id, "w");
}

TEST_F(CardQueue, RecentAnswersLiveUnder300Seconds) {
  meeting_assist::clear_recent_answers();
  meeting_assist::remember_answered("Launch Friday (from memory)\n- x");
  clock.advance_ms(299'000);
  EXPECT_EQ(meeting_assist::recent_answers(), (std::vector<std::string>{"Launch Friday"}));
  clock.advance_ms(1'000);
  EXPECT_TRUE(meeting_assist::recent_answers().empty());
}

using AssistLoopTest = AssistFixture;

TEST_F(AssistLoopTest, LinesBeforeTheStartAreNeverAnsweredAndAQuestionWaitsForItsPause) {
  db->set_string_setting("meeting_helper_mode", "active");
  say(Speaker::Others, "an old question from before?");
  auto loop = live_loop();
  clock.advance_ms(10'000);
  EXPECT_TRUE(loop.tick());
  EXPECT_EQ(answer_count(), 0u);

  say(Speaker::Others, "what is the launch date");
  say(Speaker::Others, "for atlas?");
  EXPECT_TRUE(loop.tick());  // the change is seen now
  clock.advance_ms(149);
  loop.tick();
  EXPECT_EQ(answer_count(), 0u);
  clock.advance_ms(1);
  loop.tick();
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(answers[0].question, "what is the launch date for atlas?");
  EXPECT_EQ(answers[0].kind, meeting_assist::AnswerKind::turn());
  EXPECT_EQ(meeting_assist::CURSOR.load(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the answer thread marks itself done

  // The same question again within 150 s is not answered.
  say(Speaker::Others, "the launch date for atlas?");
  loop.tick();
  clock.advance_ms(200);
  vlog::Capture log;
  loop.tick();
  EXPECT_NE(log.text().find("assist: asked again -- already answered"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(answer_count(), 1u);
}

TEST_F(AssistLoopTest, HeardTurnsAreConsumedButNotAnsweredOutsideActiveWithAutoOffOrPastTheCap) {
  struct Case {
    std::optional<const char*> mode;
    std::optional<const char*> autos;
    uint64_t answered = 0;
  } cases[] = {{std::nullopt, std::nullopt}, {"quiet", std::nullopt}, {"active", "false"}, {"active", "true", 300}};
  for (const auto& c : cases) {
    if (c.mode) db->set_string_setting("meeting_helper_mode", *c.mode);
    if (c.autos) db->set_string_setting("meeting_assist_auto", *c.autos);
    auto loop = live_loop();
    meeting_assist::ANSWERS = c.answered;  // 300 automatic answers is the call's cap
    say(Speaker::Others, "can you tell me the price?");
    loop.tick();
    clock.advance_ms(500);
    loop.tick();
    EXPECT_EQ(meeting_assist::CURSOR.load(), audio->transcript->snapshot().lines.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(answer_count(), 0u);
  // Typed questions still go through; blank ones and ones with assist off
  // do not.
  EXPECT_FALSE(meeting_assist::ask(app, "   "));
  EXPECT_TRUE(meeting_assist::ask(app, " what did we decide? "));
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(answers[0].question, "what did we decide?");
  EXPECT_EQ(answers[0].kind, meeting_assist::AnswerKind::typed());
  meeting_assist::LIVE = false;
  EXPECT_FALSE(meeting_assist::ask(app, "anything?"));
}

TEST_F(AssistLoopTest, MoreOfTheSameQuestionCancelsTheAnswerAndFillsTheSameCard) {
  db->set_string_setting("meeting_helper_mode", "active");
  // The recorder leaves the first answer "running" (done unset) until the
  // engine supersedes it.
  hold = true;
  auto loop = live_loop();
  say(Speaker::Others, "how does the pricing work?");
  loop.tick();
  clock.advance_ms(200);
  loop.tick();
  ASSERT_TRUE(wait_answers(1));
  say(Speaker::Others, "and is there a discount?");
  loop.tick();
  clock.advance_ms(200);
  loop.tick();
  ASSERT_TRUE(wait_answers(2));
  EXPECT_TRUE(answers[0].cancel->load());
  EXPECT_EQ(answers[1].question, "how does the pricing work? and is there a discount?");
  EXPECT_EQ(answers[1].card_id, answers[0].card_id);
}

TEST_F(AssistLoopTest, HelpNowTakesTheOtherSidesLastLines) {
  say(Speaker::Others, "one");
  say(Speaker::Me, "mine");
  for (auto t : {"a", "b", "c", "d", "e"}) say(Speaker::Others, t);
  say(Speaker::Me, "me last");
  meeting_assist::LIVE = true;
  meeting_assist::run_on_demand(app, meeting_assist::AnswerKind::help_now());
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(answers[0].question, "b c d e");
  EXPECT_EQ(meeting_assist::CURSOR.load(), 8u);
}

TEST_F(AssistLoopTest, StopEndsLiveAssistOnceAndReportsTheHelperState) {
  meeting_helper::start(app, "Google Meet", std::string("abc-defg-hij"), {"Ann"});
  EXPECT_TRUE(meeting_assist::LIVE.load());
  const auto gen = meeting_assist::GENERATION.load();
  take_events();
  vlog::Capture log;
  meeting_assist::stop(app);
  meeting_assist::stop(app);
  EXPECT_FALSE(meeting_assist::LIVE.load());
  EXPECT_EQ(meeting_assist::GENERATION.load(), gen + 1);
  EXPECT_NE(log.text().find("assist off: 0 answer(s)"), std::string::npos);
  EXPECT_NE(log.text().find("helper off: 0 think(s), 0 card(s)"), std::string::npos);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "helper-state");
  EXPECT_EQ(ev[0].second["on"], false);
  EXPECT_EQ(ev[0].second["participants"], json::array({"Ann"}));
}

TEST_F(AssistLoopTest, TheDefaultModeBecomesActiveOnlyAfterOnboarding) {
  struct Case {
    std::optional<const char*> first_run;
    std::optional<const char*> mode;
    const char* after;
  } cases[] = {{"TRUE", std::nullopt, "subtle"}, {"true", "subtle", "subtle"}, {"true", "  ", "active"},
               {"true", std::nullopt, "active"}, {std::nullopt, std::nullopt, "subtle"}};
  for (const auto& c : cases) {
    storage_test::TempDir fresh;
    auto store = storage::Storage::open_at(fresh / "vellory.db", storage_test::test_key());
    if (c.first_run) store.set_string_setting("first_run_complete", *c.first_run);
    if (c.mode) store.set_string_setting("meeting_helper_mode", *c.mode);
    meeting_helper::ensure_default_mode(store);
    EXPECT_EQ(meeting_helper::mode_label(meeting_helper::mode(store)), c.after)
        << c.first_run.value_or("-") << " " << c.mode.value_or("-");
  }
  db->set_string_setting("meeting_helper_mode", "off");
  EXPECT_EQ(meeting_helper::helper_state(*db)["mode"], "quiet");
}

TEST_F(AssistLoopTest, ARecordedCardIsSavedUnderTheOpenNoteOnly) {
  auto kept = meeting_assist::answer_card("k1", "Not saved", {}, false, "You asked");
  meeting_helper::record_card(app, kept);
  auto id = storage::start_meeting_note(*db, "Google Meet", std::nullopt);
  ASSERT_TRUE(id);
  audio->set_note_id(*id);
  meeting_helper::record_card(app, meeting_assist::answer_card("k2", "Saved (from memory)", {"from memory"}, false,
                                                               "Live answer"));
  auto history = storage::helper_history(*db, 5);
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].cards.size(), 1u);
  EXPECT_EQ(history[0].cards[0].title, "Saved");
  EXPECT_EQ(history[0].cards[0].label, "Live answer");
}

}  // namespace

namespace {

// The two transcription runs use the app: they end before it goes.
void wait_for_transcription_end(const vlog::Capture& log) {
  auto ended = [&] {
    const std::string t = log.text();
    size_t n = 0;
    for (const char* end : {"transcription stopped", "transcription cannot start"})
      for (size_t at = t.find(end); at != std::string::npos; at = t.find(end, at + 1)) ++n;
    return n >= 2;
  };
  for (int i = 0; i < 1200 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ended()) << log.text();
}

TEST_F(AssistLoopTest, AResumedNotesEarlierLinesAreNeverAnswered) {
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  backend::set_session_token(std::string("session"));
  auto note = storage::start_meeting_note(*db, "Google Meet", std::nullopt);
  ASSERT_TRUE(note);
  storage::note_meeting_details(*db, *note, std::string("abc-defg-hij"), {});
  storage::end_meeting_note(*db, *note, "Others: what is the launch date?\nYou: let me check", 0);
  {
    std::lock_guard lock(audio->details.mu);
    audio->details.details = capture::MeetingDetails{{}, std::string("abc-defg-hij")};
  }
  vlog::Capture log;
  ASSERT_TRUE(commands::start_meeting_notes(app, *audio, *db, "Google Meet", true, "Google Meet:abc-defg-hij"));
  EXPECT_EQ(audio->transcript->snapshot().lines.size(), 2u);
  EXPECT_EQ(meeting_assist::CURSOR.load(), 2u);
  meeting_assist::stop(app);
  audio->stop();
  wait_for_transcription_end(log);
  backend::set_session_token(std::nullopt);
  unsetenv("PULSE_SERVER");
}

// With the admin's "meeting_helper" switch off, notes start without the
// in-call helper and its live assist.
TEST_F(AssistLoopTest, NotesStartWithoutTheHelperTheAdminSwitchedOff) {
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  backend::set_session_token(std::string("session"));
  db->set_string_setting("admin_features", R"({"meeting_helper":false})");
  vlog::Capture log;
  ASSERT_TRUE(commands::start_meeting_notes(app, *audio, *db, "Google Meet", true, "Google Meet:abc-defg-hij"));
  EXPECT_FALSE(meeting_helper::live().on.load());
  EXPECT_FALSE(meeting_assist::LIVE.load());
  audio->stop();
  wait_for_transcription_end(log);
  db->set_string_setting("admin_features", "{}");
  backend::set_session_token(std::nullopt);
  unsetenv("PULSE_SERVER");
}

}  // namespace
