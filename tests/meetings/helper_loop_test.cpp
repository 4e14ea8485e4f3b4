// The in-call helper's loop against a real store, the live transcript, a
// clock the test moves and a loopback model: when a think step runs, the
// running summary, the gates a proposed card passes, the check of a
// proposal, and how the thread ends.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/log.h"
#include "meetings/assist.h"
#include "meetings/helper.h"
#include "meetings/helper_loop.h"
#include "meetings/meeting_audio.h"
#include "prep_fixture.h"

namespace {

using meeting_transcribe::Line;
using meeting_transcribe::Speaker;
constexpr int64_t kSec = 1'000'000'000;

std::string words(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

class HelperLoop : public prep_test::PrepTest {
 protected:
  HelperLoop() {
    setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
    app.registry().manage(audio);
    meeting_assist::clear_queue();
    s.set_string_setting("meeting_helper_mode", "active");
    audio->start(nullptr);  // notes are being taken
    begin_call();
  }
  ~HelperLoop() override {
    meeting_helper::set_pause(nullptr);
    audio->stop();
    meeting_assist::clear_queue();
    unsetenv("PULSE_SERVER");
  }

  // A fresh live state for a call with no one known yet, started now.
  void begin_call() {
    auto& h = meeting_helper::live();
    generation = h.generation.fetch_add(1) + 1;
    h.on = true;
    h.quiet = false;
    h.prepared = false;
    h.notraised_shown = false;
    h.seen_lines = 0;
    h.thinks = 0;
    h.cards_shown = 0;
    {
      std::lock_guard a(h.agenda_mutex);
      std::lock_guard p(h.participants_mutex);
      std::lock_guard r(h.prep_mutex);
      std::lock_guard m(h.summary_mutex);
      h.agenda.clear();
      h.participants.clear();
      h.prep_text.clear();
      h.summary.clear();
    }
    {
      std::lock_guard l(h.predictions_mutex);
      h.predictions.clear();
    }
    {
      std::lock_guard l(h.history_mutex);
      h.card_history.clear();
    }
    std::lock_guard t(h.times_mutex);
    h.started_at_ns = clock.mono_ns();
    h.last_think_at_ns.reset();
    h.last_card_at_ns.reset();
    h.last_summary_at_ns.reset();
    {
      std::lock_guard lock(audio->details.mu);
      audio->details.details = capture::MeetingDetails{{}, std::nullopt};
    }
    audio->transcript->reset();
  }
  void say(Speaker side, const std::string& text) { audio->transcript->append_final_in(side, std::nullopt, text, {}); }
  void set_time(std::optional<int64_t> meeting_helper::LiveState::* field, int64_t secs_ago) {
    std::lock_guard t(meeting_helper::live().times_mutex);
    meeting_helper::live().*field = clock.mono_ns() - secs_ago * kSec;
  }

  // Runs the loop on this thread: each pause runs the next step of the
  // script (after two seconds of the clock); once the script is done the
  // next pause ends the call.
  void run(std::vector<std::function<void()>> steps) {
    generation = meeting_helper::live().generation.load();
    size_t next = 0;
    meeting_helper::set_pause([&](int64_t ms) {
      clock.advance_ms(ms);
      if (next < steps.size())
        steps[next++]();
      else
        meeting_helper::live().generation.fetch_add(1);
    });
    meeting_helper::helper_loop(app, generation);
  }
  // One cycle in which `n` words of the other side arrive.
  void one_step(size_t n, std::function<void()> before = {}) {
    run({[&] {
      if (before) before();
      say(Speaker::Others, words(n));
    }});
  }
  std::vector<meeting_helper::Card> cards() {
    std::lock_guard lock(meeting_helper::live().history_mutex);
    return meeting_helper::live().card_history;
  }

  std::shared_ptr<meeting_audio::MeetingAudio> audio = std::make_shared<meeting_audio::MeetingAudio>();
  uint64_t generation = 0;
  const std::string none = R"({"kind": "none", "confidence": 0.9})";
};

TEST_F(HelperLoop, AThinkStepRunsOnceEnoughNewWordsAddUp) {
  vlog::Capture log;
  reply("meeting_helper", none);
  reply("meeting_helper", none);
  run({
      [&] { say(Speaker::Others, words(7)); },  // 7 words: not yet
      [&] { say(Speaker::Me, "ok"); },          // 8 in all: the step runs on both lines
      [&] {
        clock.advance_ms(3000);
        say(Speaker::Others, words(10));  // 5 s after the step, under 50 words: waits
      },
      [&] { say(Speaker::Others, words(50)); },  // 60 new words, 7 s after: runs at once
  });
  auto users = user_texts("meeting_helper");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_NE(users[0].find("\nNEW SINCE YOU LAST LOOKED:\nOthers: " + words(7) + "\nYou: ok\n"), std::string::npos)
      << users[0];
  EXPECT_NE(users[1].find("\nNEW SINCE YOU LAST LOOKED:\nOthers: " + words(10) + "\nOthers: " + words(50) + "\n"),
            std::string::npos)
      << users[1];
  EXPECT_EQ(meeting_helper::live().thinks, 2u);
  EXPECT_EQ(meeting_helper::live().seen_lines, 4u);
  // The first prepare found no one: the helper watches.
  EXPECT_NE(log.text().find("helper: no one to prepare for yet (no chat carries this link, roster empty) -- watching"),
            std::string::npos);
  EXPECT_NE(log.text().find("helper: nothing to show ("), std::string::npos);
}

TEST_F(HelperLoop, ACallHasAtMost240ThinkSteps) {
  for (uint64_t before : {239u, 240u}) {
    SCOPED_TRACE(before);
    begin_call();
    const size_t asked = user_texts("meeting_helper").size();
    if (before == 239) reply("meeting_helper", none);
    one_step(60, [&] { meeting_helper::live().thinks = before; });
    EXPECT_EQ(user_texts("meeting_helper").size(), asked + (before == 239 ? 1 : 0));
  }
}

TEST_F(HelperLoop, TheRunningSummaryStartsAfter40Lines) {
  // 40 lines: no summary, and the prompt says the call has just started.
  reply("meeting_helper", none);
  run({[&] {
    for (int i = 0; i < 40; ++i) say(Speaker::Others, "line " + std::to_string(i) + " of the talk");
  }});
  EXPECT_TRUE(user_texts("meeting_summary").empty());
  ASSERT_EQ(user_texts("meeting_helper").size(), 1u);
  EXPECT_NE(user_texts("meeting_helper")[0].find("\n\nRUNNING SUMMARY:\n(the call has just started)\n\nRETRIEVED"),
            std::string::npos);

  // The 41st: the oldest line goes to the summary, which the prompt then shows.
  begin_call();
  reply("meeting_summary", R"({"summary": "  Pricing was raised.  "})");
  reply("meeting_helper", none);
  run({[&] {
    for (int i = 0; i < 41; ++i) say(Speaker::Others, "line " + std::to_string(i) + " of the talk");
  }});
  auto summary = user_texts("meeting_summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0], "SUMMARY SO FAR:\n(none)\n\nLINES NOT YET COVERED:\nOthers: line 0 of the talk");
  auto system = texts("meeting_summary", "system");
  ASSERT_EQ(system.size(), 1u);
  EXPECT_TRUE(system[0].ends_with("Output JSON: {\"summary\": \"...\"}\n\nNever write an em dash or an en dash in "
                                  "anything you produce: use a comma, a colon or a full stop instead. Words you copy "
                                  "from the text as a quote keep their exact characters."));
  EXPECT_NE(user_texts("meeting_helper")[1].find("\n\nRUNNING SUMMARY:\nPricing was raised.\n\n"), std::string::npos);

  // A failed summary is logged; the next attempt waits 180 s.
  vlog::Capture log;
  server.enqueue_for("meeting_summary", testsupport::Reply::json(500, R"({"error": "down"})"));
  reply("meeting_helper", none);
  reply("meeting_helper", none);
  run({[&] {
         clock.advance_ms(180'000);
         say(Speaker::Others, words(60));
       },
       [&] {
         clock.advance_ms(60'000);
         say(Speaker::Others, words(60));
       }});
  EXPECT_NE(log.text().find("helper summary failed: "), std::string::npos);
  EXPECT_EQ(user_texts("meeting_summary").size(), 2u);
}

TEST_F(HelperLoop, TheThinkStepsUserMessage) {
  {
    auto& h = meeting_helper::live();
    std::lock_guard a(h.agenda_mutex);
    std::lock_guard p(h.participants_mutex);
    std::lock_guard r(h.prep_mutex);
    h.agenda = "Pricing for Q3";
    h.participants = {"Lee Park", "Rezi"};
    h.prep_text = "## Prepared before the call\n- Expected: Pricing\n";
  }
  {
    std::lock_guard l(meeting_helper::live().predictions_mutex);
    meeting_helper::live().predictions = {{"Pricing", "They asked", "memory", std::nullopt}};
  }
  reply("meeting_helper", none);
  run({[&] {
    say(Speaker::Me, "Shall we start");
    audio->transcript->append_final_in(Speaker::Others, 2u, "Yes, the price list first please", {});
  }});
  auto users = user_texts("meeting_helper");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0],
            "MODE: active\n"
            "AGENDA: Pricing for Q3\n"
            "PARTICIPANTS: Lee Park, Rezi\n\n"
            "PREP (memory about the people, and the chat the call came from):\n"
            "## Prepared before the call\n- Expected: Pricing\n"
            "\n\nRUNNING SUMMARY:\n(the call has just started)"
            "\n\nRETRIEVED (memory for the last thing said):\n(nothing)\n"
            "\nRECENT TRANSCRIPT:\nYou: Shall we start\nSpeaker 2: Yes, the price list first please\n"
            "\nNEW SINCE YOU LAST LOOKED:\nYou: Shall we start\nSpeaker 2: Yes, the price list first please\n"
            "\nPREDICTED POINTS (from the preparation):\n- Pricing\nNo notraised card yet.\n");
  auto system = texts("meeting_helper", "system");
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0], meeting_helper::think_prompt_for_tests());
  EXPECT_TRUE(system[0].starts_with("You are Nimbo, sitting silently in the reader's meeting."));
}

TEST_F(HelperLoop, TheGatesAProposedCardPasses) {
  struct Case {
    const char* name;
    const char* mode;
    const char* reply;
    int64_t started_ago;     // seconds since the helper started
    int64_t last_card_ago;   // -1: no card yet
    bool nudge_used;
    std::optional<bool> auto_answers;
    bool shown;
    const char* log;
  };
  const Case cases[] = {
      {"confidence 0.59", "active", R"({"kind":"recall","title":"T","body":"B","sources":["s"],"confidence":0.59})",
       0, -1, false, {}, false, "helper: nothing to show ("},
      {"confidence 0.6", "active", R"({"kind":"recall","title":"T","body":"B","sources":["s"],"confidence":0.6})", 0,
       -1, false, {}, true, "helper card [recall] "},
      {"a verify without sources", "active", R"({"kind":"verify","title":"T","body":"B","confidence":0.9})", 0, -1,
       false, {}, false, "helper: nothing to show ("},
      {"kind None", "active", R"({"kind":"None","title":"T","body":"B","sources":["s"],"confidence":0.9})", 0, -1,
       false, {}, false, "helper: nothing to show ("},
      {"not JSON", "active", "I would not show anything.", 0, -1, false, {}, false,
       "helper: nothing to show ("},
      {"title and body empty", "active", R"({"kind":"recall","title":" ","sources":["s"],"confidence":0.9})", 0, -1,
       false, {}, false, "helper: nothing to show ("},
      {"an answer left to live assist", "active", R"({"kind":"answer","title":"T","body":"B","confidence":0.9})", 0,
       -1, false, {}, false, "helper: answer card left to live assist"},
      {"an answer without sources shown", "active", R"({"kind":"answer","title":"T","body":"B","confidence":0.9})",
       0, -1, false, false, true, "helper card [answer] "},
      {"a pushback in the subtle mode", "subtle",
       R"({"kind":"pushback","title":"T","body":"B","sources":["s"],"confidence":0.9})", 0, -1, false, {}, false,
       "helper: pushback card held back in subtle mode"},
      {"not raised at 479 s", "active",
       R"({"kind":"Not raised","title":"T","body":"B","sources":["s"],"confidence":0.9})", 479, -1, false, {}, false,
       "helper: not-raised card held back (too early, or already shown)"},
      {"not raised at 480 s", "active",
       R"({"kind":"NOT-RAISED","title":"T","body":"B","sources":["s"],"confidence":0.9})", 480, -1, false, {}, true,
       "helper card [notraised] "},
      {"a second not raised", "active",
       R"({"kind":"not_raised","title":"T","body":"B","sources":["s"],"confidence":0.9})", 900, -1, true, {}, false,
       "helper: not-raised card held back (too early, or already shown)"},
      {"a pushback 31 s after the last card", "active",
       R"({"kind":"pushback","title":"T","body":"B","sources":["s"],"confidence":0.9})", 0, 31, false, {}, true,
       "helper card [pushback] "},
      {"a recall 89 s after the last card", "active",
       R"({"kind":"recall","title":"T","body":"B","sources":["s"],"confidence":0.9})", 0, 89, false, {}, false,
       "helper: recall card skipped, too soon after the last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin_call();
    s.set_string_setting("meeting_helper_mode", c.mode);
    if (c.auto_answers)
      s.set_bool_setting("meeting_assist_auto", *c.auto_answers);
    else
      exec("DELETE FROM settings WHERE key = 'meeting_assist_auto'");
    reply("meeting_helper", c.reply);
    vlog::Capture log;
    one_step(60, [&] {
      set_time(&meeting_helper::LiveState::started_at_ns, c.started_ago);
      if (c.last_card_ago >= 0) set_time(&meeting_helper::LiveState::last_card_at_ns, c.last_card_ago);
      meeting_helper::live().notraised_shown = c.nudge_used;
    });
    EXPECT_EQ(cards().size(), c.shown ? 1u : 0u);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    if (c.shown && cards().size() == 1) {
      EXPECT_GE(cards()[0].confidence, 0.6);
      EXPECT_EQ(cards()[0].id.size(), 36u);
    }
  }
}

TEST_F(HelperLoop, ANotRaisedCardSkippedForSpacingStillUsesTheNudge) {
  reply("meeting_helper", R"({"kind":"notraised","title":"T","body":"B","sources":["Pricing"],"confidence":0.9})");
  one_step(60, [&] {
    set_time(&meeting_helper::LiveState::started_at_ns, 600);
    set_time(&meeting_helper::LiveState::last_card_at_ns, 10);
  });
  EXPECT_TRUE(cards().empty());
  EXPECT_TRUE(meeting_helper::live().notraised_shown);
}

TEST_F(HelperLoop, AVerifyCardIsCheckedAndReplaced) {
  reply("meeting_helper", R"({"kind":"verify","title":"Can we ship Friday?","body":"They ask for Friday.",)"
                          R"("sources":["prep line"],"confidence":0.8})");
  reply("meeting_verify", R"({"body":" Not by Friday. 1) The build is Monday. ","say":"Monday works.",)"
                          R"("sources":["build Monday"],"confidence":"high"})");
  run({[&] {
    say(Speaker::Me, "Hello there");
    say(Speaker::Others, "Can we ship on Friday then, with the new build and all?");
  }});
  EXPECT_EQ(user_texts("meeting_verify"),
            std::vector<std::string>{"PROPOSAL AS HEARD: Can we ship Friday?\nThey ask for Friday.\n\n"
                                     "RECENT TRANSCRIPT:\nYou: Hello there\n"
                                     "Others: Can we ship on Friday then, with the new build and all?\n\n"
                                     "SOURCES:\n(nothing)"});
  auto shown = cards();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "verify");
  EXPECT_EQ(shown[0].title, "Can we ship Friday?");
  EXPECT_EQ(shown[0].body, "Not by Friday. 1) The build is Monday.");
  EXPECT_EQ(shown[0].say, std::optional<std::string>("Monday works."));
  EXPECT_EQ(shown[0].sources, std::vector<std::string>{"build Monday"});
  EXPECT_EQ(shown[0].confidence, 0.8);
}

TEST_F(HelperLoop, TheProposalCheck) {
  meeting_helper::Card proposed{"verify", "Ship Friday?", "They ask.", std::nullopt, {"p"}, 0.7, 1, "id"};
  std::vector<Line> recent;
  for (int i = 0; i < 14; ++i) recent.push_back({"line " + std::to_string(i), {}, {}, Speaker::Others});
  struct Case {
    const char* name;
    std::string reply;
    bool checked;
    const char* title;
    double confidence;
  };
  const Case cases[] = {
      {"a body without a title", R"({"body":"No.","confidence":0.9})", true, "Ship Friday?", 0.9},
      {"a new title", R"({"title":" Not Friday ","body":"No.","sources":[]})", true, "Not Friday", 0.7},
      {"a blank body", R"({"title":"X","body":"  ","confidence":0.9})", false, "", 0},
      {"confidence as text", R"({"body":"No.","confidence":"0.9"})", true, "Ship Friday?", 0.7},
      {"not JSON", "no idea", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply("meeting_verify", c.reply);
    auto card = meeting_helper::check_proposal(s, vectors, proposed, recent);
    ASSERT_EQ(card.has_value(), c.checked);
    if (!card) continue;
    EXPECT_EQ(card->kind, "verify");
    EXPECT_EQ(card->title, c.title);
    EXPECT_EQ(card->body, "No.");
    EXPECT_EQ(card->confidence, c.confidence);
    EXPECT_TRUE(card->sources.empty());
    EXPECT_FALSE(card->say);
  }
  // The last twelve lines only, and a model error is logged.
  auto users = user_texts("meeting_verify");
  ASSERT_FALSE(users.empty());
  EXPECT_TRUE(users[0].starts_with("PROPOSAL AS HEARD: Ship Friday?\nThey ask.\n\nRECENT TRANSCRIPT:\nOthers: line 2\n"))
      << users[0];
  EXPECT_EQ(texts("meeting_verify", "system")[0], meeting_helper::verify_prompt_for_tests());
  vlog::Capture log;
  server.enqueue_for("meeting_verify", testsupport::Reply::json(500, R"({"error": "down"})"));
  EXPECT_FALSE(meeting_helper::check_proposal(s, vectors, proposed, recent));
  EXPECT_NE(log.text().find("helper verify failed: "), std::string::npos);
}

TEST_F(HelperLoop, NotesEndingWhileItSleepsStopTheHelper) {
  vlog::Capture log;
  run({[&] { audio->stop(); }});
  EXPECT_NE(log.text().find("helper: notes ended -- stopping"), std::string::npos);
  EXPECT_NE(log.text().find("helper off: 0 think(s), 0 card(s)"), std::string::npos);
  EXPECT_FALSE(meeting_helper::live().on);
}

TEST_F(HelperLoop, ACallReplacedDuringTheThinkStepGetsNoCard) {
  held_reply("meeting_helper", R"({"kind":"recall","title":"T","body":"B","sources":["s"],"confidence":0.9})");
  size_t cycles = 0;
  meeting_helper::set_pause([&](int64_t ms) {
    clock.advance_ms(ms);
    if (cycles++ == 0) say(Speaker::Others, words(60));
  });
  std::thread loop([&] { meeting_helper::helper_loop(app, generation); });
  for (int i = 0; i < 500 && user_texts("meeting_helper").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  meeting_helper::live().generation.fetch_add(1);
  server.open_gate();
  loop.join();
  EXPECT_TRUE(cards().empty());
  EXPECT_EQ(cycles, 1u);  // the thread ended with the step
}

TEST_F(HelperLoop, RetriesThePreparationEvery15Seconds) {
  vlog::Capture log;
  size_t calls = 0;
  run({[&] { clock.advance_ms(12'000); }, [&] {
         // 16 s after the start: the roster now names someone.
         reply("meeting_helper", R"({"agenda": "Pricing"})");
         std::lock_guard lock(audio->details.mu);
         audio->details.details = capture::MeetingDetails{{"Lee Park"}, std::nullopt};
         ++calls;
       }});
  EXPECT_EQ(calls, 1u);
  EXPECT_NE(log.text().find("helper: found who the call is with -- prepared"), std::string::npos) << log.text();
  EXPECT_TRUE(meeting_helper::live().prepared);
}

TEST_F(HelperLoop, APanicEndsOnlyTheThread) {
  vlog::Capture log;
  meeting_helper::set_pause([](int64_t) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(meeting_helper::start_thread(app, generation));
  ASSERT_TRUE(meeting_helper::settle_for(10'000));
  EXPECT_NE(log.text().find("helper thread panicked -- notes are unaffected"), std::string::npos);
  EXPECT_TRUE(audio->listening());
}

}  // namespace
