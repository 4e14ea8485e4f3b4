// The voice tools' background work against a real store and scripted
// collaborators: the screen reading and its state, written pieces and where
// they go, help cards and post drafts, and that every path closes its
// promise. Waits move an installed clock instead of sleeping.
#include <gtest/gtest.h>

#include <mutex>

#include "assistant/open_task.h"
#include "core/log.h"
#include "core/text.h"
#include "core/trimmed_pair.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"
#include "voice/live_loop.h"
#include "voice/spoken_refs.h"
#include "voice/work_threads.h"

namespace {

using json = nlohmann::json;
using screen_look::TitleAndBody;
using screen_look::TypeOutcome;

constexpr int64_t kStart = 1'700'000'000'000;

// A real store, an installed clock and hands that record what they were
// asked; each collaborator answers as the test sets it.
struct Bench {
  testsupport::TempHome home;
  std::shared_ptr<storage::Storage> store = std::make_shared<storage::Storage>(
      storage::Storage::open_at(home.root() / "vellory.db", storage_test::test_key()));
  // One clock for the whole program: watcher threads of promised work may
  // still read it for a moment after a test ends.
  static inline vclock::ManualClock clock{kStart};
  std::optional<std::string> session = storage::open_session(*store, "Nimbo Voice", "voice", kStart);
  std::mutex mutex;
  std::vector<std::string> said, agent_said, user_injected, shown;
  std::vector<task_help::TaskHelp> cards;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> typed_into;  // app asked for, or "front"
  std::vector<screen_look::TypingTarget> chosen;  // the box choice of each typing
  std::vector<std::string> checked_for;
  bool active = true;
  int64_t slept_ms = 0;
  std::function<void(int64_t)> on_sleep;
  Result<screen_look::WindowText> picture = fail("I couldn't find a window behind Quillet to look at.");
  std::function<void()> while_reading;
  Result<void> typing_check;
  std::expected<TitleAndBody, TypeOutcome> typing = TitleAndBody{};
  Result<std::string> replaced = fail("the article changed");
  std::vector<std::string> staged;
  Result<task_help::Piece> piece = fail("the writer is down");
  std::optional<std::string> piece_loop;
  Result<task_help::TaskHelp> card = fail("no plan");
  std::string card_for;  // "task:{id}" or "request"
  Result<drafts::Written> drafting = fail("the drafter is down");
  vlog::Capture log;

  Bench() {
    clock.set_now_ms(kStart);
    vclock::install(&clock);
    agent::SCREEN_READING = false;
    agent::AGENT_SPEAKING = false;
    agent::TYPED_SINCE_READING = false;
    agent::LAST_READING_APP.set(std::nullopt);
    agent::LAST_READING.set(std::nullopt);
    agent::PENDING_REQUEST.set(std::nullopt);
    agent::CARD_ON_SCREEN.set(std::nullopt);
    agent::PROMISED_JOBS = 0;
  }
  ~Bench() { vclock::install(nullptr); }

  agent::WorkHands hands() {
    agent::WorkHands h;
    h.store = store;
    h.session_id = [this] { return session; };
    h.read_window_picture = [this] {
      if (while_reading) while_reading();
      return picture;
    };
    h.check_typing = [this](std::string_view, std::string_view, std::string_view app) {
      checked_for.emplace_back(app);
      return typing_check;
    };
    h.type_piece = [this](const std::optional<std::string>& app, const std::optional<std::string>&, std::string_view,
                          const screen_look::TypingTarget& choice) {
      typed_into.push_back(app.value_or("front"));
      chosen.push_back(choice);
      return typing;
    };
    h.replace_article_question = [this](std::string_view app, std::string_view title, std::string_view) {
      staged.push_back(fmt::format("{}|{}", app, title));
      return std::string("Put it in place of the article?");
    };
    h.replace_article = [this] { return replaced; };
    h.write_piece = [this](std::string_view, const std::vector<std::string>&,
                           const std::optional<storage::Task>& loop) {
      piece_loop = loop ? std::optional(loop->id) : std::nullopt;
      return piece;
    };
    h.help_for_task = [this](std::string_view id, std::string_view) {
      card_for = fmt::format("task:{}", id);
      return card;
    };
    h.help_for_request = [this](std::string_view) {
      card_for = "request";
      return card;
    };
    h.draft_post = [this](std::string_view, const std::optional<std::string>&, bool, const std::vector<std::string>&,
                          int64_t) { return drafting; };
    h.show_sticky = [this](const task_help::TaskHelp& c) {
      std::lock_guard lock(mutex);
      shown.push_back(c.headline);
      cards.push_back(c);
    };
    h.conversation_active = [this] { return active; };
    h.inject_message = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      if (!active) return false;
      said.emplace_back(line);
      return true;
    };
    h.inject_agent_message = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      agent_said.emplace_back(line);
      return active;
    };
    h.inject_user_message = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      user_injected.emplace_back(line);
      return active;
    };
    h.emit = [this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, json::parse(payload));
    };
    h.sleep = [this](int64_t ms) {
      slept_ms += ms;
      clock.advance_ms(ms);
      if (on_sleep) on_sleep(slept_ms);
    };
    return h;
  }

  std::vector<json> notices() {
    std::vector<json> out;
    for (const auto& [e, p] : events)
      if (e == "notch-notify") out.push_back(p);
    return out;
  }
  size_t notes() { return storage::list_nimbo_notes(*store, 50).size(); }
  bool logged(std::string_view line) { return log.text().find(line) != std::string::npos; }
  storage::Task add_loop(std::string description) {
    storage::NewTask nt;
    nt.description = std::move(description);
    nt.source_app_name = "Slack";
    nt.confidence = "high";
    return storage::insert_task_at(*store, nt);
  }
};

// ---- Screen reading ----

TEST(ScreenReadingThread, AFailedReadingWaitsForTheVoiceThenAsksForTheRestOfTheRequest) {
  Bench b;
  agent::SCREEN_READING = true;
  agent::AGENT_SPEAKING = true;  // talks on for longer than the reading waits
  agent::LAST_READING.set(agent::ScreenReading{"Mail", "Inbox", "older", kStart - 5000});
  agent::read_screen_for_agent(b.hands(), "  type what I said  ", 0);

  EXPECT_FALSE(agent::SCREEN_READING.load());
  ASSERT_FALSE(b.events.empty());
  EXPECT_EQ(b.events[0].first, "nimbo-activity");
  EXPECT_EQ(b.events[0].second, "");
  // At most 8 s of waiting for the voice, then a quarter of a second.
  EXPECT_GE(b.slept_ms, 8000);
  EXPECT_LE(b.slept_ms, 8000 + 120 + 250);
  ASSERT_EQ(b.user_injected.size(), 1u);
  EXPECT_EQ(b.user_injected[0],
            "[My screen could not be read just now. Say so in a few words, then do what I asked that does not need "
            "the reading (typing what I dictated does not need it): \u201ctype what I said\u201d]");
  EXPECT_TRUE(b.logged("[agent] could not read the screen: I couldn't find a window behind Quillet to look at."));
  EXPECT_EQ(agent::LAST_READING.get()->text, "older") << "a failed reading keeps the last good one";
  agent::AGENT_SPEAKING = false;
}

TEST(ScreenReadingThread, AGoodReadingIsStoredCutByCharactersAndHandedOn) {
  Bench b;
  agent::SCREEN_READING = true;
  agent::TYPED_SINCE_READING = true;
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "\u00e9";  // two bytes each
  b.picture = screen_look::WindowText{screen_look::Win{"Pages", "Draft.pages"}, text};
  agent::read_screen_for_agent(b.hands(), " summarise it ", 0);

  auto stored = agent::LAST_READING.get();
  ASSERT_TRUE(stored);
  EXPECT_EQ(text::char_count(stored->text), 8000u);
  EXPECT_EQ(stored->app, "Pages");
  EXPECT_EQ(stored->window, "Draft.pages");
  EXPECT_EQ(stored->taken_at_ms, kStart);
  EXPECT_TRUE(b.logged("[agent] read the screen: Pages (20000 chars)")) << "the log counts the bytes";
  EXPECT_FALSE(agent::TYPED_SINCE_READING.load());
  EXPECT_EQ(agent::LAST_READING_APP.get()->text, "Pages");
  EXPECT_EQ(agent::PENDING_REQUEST.get(), "summarise it");
  ASSERT_EQ(b.user_injected.size(), 1u);
  EXPECT_EQ(b.user_injected[0],
            "[My screen (Pages) has been read. Call whats_in_front now to get the reading, then do what I asked: "
            "\u201csummarise it\u201d]");
  EXPECT_TRUE(agent::is_screen_reading(b.user_injected[0]));
  EXPECT_EQ(b.slept_ms, 250) << "a quiet agent costs only the short pause";
}

TEST(ScreenReadingThread, AReadingAfterTheUserMovedOnIsKeptButNotHandedOn) {
  Bench b;
  ASSERT_TRUE(b.session);
  storage::insert_session_turn(*b.store, *b.session, "user", "look at this");
  const size_t before = agent::their_turns(b.hands()).size();
  b.picture = screen_look::WindowText{screen_look::Win{"Safari", "News"}, "headlines"};
  b.while_reading = [&] { storage::insert_session_turn(*b.store, *b.session, "user", "never mind, what time is it"); };
  agent::SCREEN_READING = true;
  agent::read_screen_for_agent(b.hands(), "look at this", before);

  EXPECT_TRUE(b.user_injected.empty());
  EXPECT_TRUE(b.logged("[agent] the reading came after they moved on; kept for the next look"));
  EXPECT_EQ(agent::LAST_READING.get()->text, "headlines");
  EXPECT_FALSE(agent::SCREEN_READING.load());
}

TEST(ScreenReadingState, FreshnessCountsWholeSeconds) {
  const std::optional<agent::Stamped> read = agent::Stamped{"Notes", kStart};
  struct Case {
    int64_t age_ms, window_s;
    bool fresh;
  } cases[] = {{599'999, 600, true}, {600'000, 600, false}, {601'000, 600, false},
               {4'999, 5, true},     {5'000, 5, false},     {3'599'000, 3600, true}};
  for (const auto& c : cases)
    EXPECT_EQ(agent::fresh(read, kStart + c.age_ms, c.window_s).has_value(), c.fresh) << c.age_ms;
  EXPECT_FALSE(agent::fresh(std::nullopt, kStart, 600));
}

TEST(ScreenReadingState, InjectedReadingsAreToldFromTheUsersOwnLines) {
  struct Case {
    const char* line;
    bool reading;
  } cases[] = {{"  [My screen (Pages) has been read. Call whats_in_front now", true},
               {"[What my screen shows: a form]", true},
               {"[here is a reading of my screen]", true},
               {"What my screen shows is a form", false},
               {"read my screen please", false}};
  for (const auto& c : cases) EXPECT_EQ(agent::is_screen_reading(c.line), c.reading) << c.line;
}

// ---- Written pieces ----

task_help::Piece a_piece() { return task_help::Piece{"Launch note", "We ship on Friday.\nThanks all.", {}}; }

TEST(WrittenPieceThread, AFailedWriterSaysSoAndSavesNothing) {
  struct Case {
    std::string error;
    std::string line;
    std::string logged;
  } cases[] = {
      {"the writer is down", "I couldn't write that just now. Ask me again in a moment.",
       "[agent] write_piece failed: the writer is down"},
      {"not a writing request",
       "I didn't write anything new, since that wasn't a request for new writing. If you want an earlier piece back, "
       "I can type the copy saved in your Notepad.",
       "[agent] write_piece: not a writing request, nothing written"},
  };
  for (const auto& c : cases) {
    Bench b;
    b.piece = fail(c.error);
    auto record = agent::InFlight::promised(b.hands().emit, "that piece");
    agent::write_piece_job(b.hands(), "write the launch note", "", std::nullopt, std::move(record));
    EXPECT_EQ(b.said, std::vector<std::string>{c.line});
    EXPECT_EQ(b.notes(), 0u);
    EXPECT_TRUE(b.logged(c.logged)) << b.log.text();
    EXPECT_TRUE(b.logged("[agent] writing the piece (0 of their turns, loop: None)"));
    EXPECT_EQ(agent::PROMISED_JOBS.load(), 0u);
    EXPECT_TRUE(b.notices().empty()) << "a finished record says nothing more";
  }
}

TEST(WrittenPieceThread, APieceWithoutTypingIsSavedShownAndSaid) {
  Bench b;
  b.piece = a_piece();
  agent::write_piece_job(b.hands(), "write the launch note", "", std::nullopt, std::nullopt);
  EXPECT_EQ(b.notes(), 1u);
  EXPECT_EQ(storage::list_nimbo_notes(*b.store, 1)[0].origin, "spoken");
  EXPECT_EQ(b.shown, std::vector<std::string>{"Launch note"});
  EXPECT_EQ(agent::card_on_screen(kStart), "Launch note\nWe ship on Friday.\nThanks all.");
  ASSERT_EQ(b.said.size(), 1u);
  // A short piece says nothing of the user's voice.
  EXPECT_EQ(b.said[0], "\"Launch note\" is written. It's on screen and saved to your Notepad.");
  EXPECT_TRUE(b.logged("[agent] wrote"));
  // An unmatched piece's card has no voice to show.
  ASSERT_EQ(b.cards.size(), 1u);
  EXPECT_FALSE(b.cards[0].voice);
  EXPECT_EQ(task_help::to_json(b.cards[0])["drafts"][0]["text"], "We ship on Friday.\nThanks all.");

  // A matched piece's card carries its percent, as its note does.
  task_help::Piece matched = a_piece();
  matched.title = "Launch note, matched";
  matched.body = "Our roadmap for the spring quarter is ready.";
  matched.voice = task_help::VoiceFit{true, 72};
  b.piece = matched;
  agent::write_piece_job(b.hands(), "write the launch note", "", std::nullopt, std::nullopt);
  ASSERT_EQ(b.cards.size(), 2u);
  ASSERT_TRUE(b.cards[1].voice);
  EXPECT_EQ(b.cards[1].voice->scores, (std::vector<std::optional<int>>{72}));
  for (const auto& note : storage::list_nimbo_notes(*b.store, 10)) {
    if (note.title == matched.title) {
      EXPECT_EQ(b.cards[1].voice, note.voice);
    }
  }
  EXPECT_EQ(b.notes(), 2u);
}

// A saved piece waits, as a voice draft of its note, for the user's edit;
// a piece that matched their writing carries that match on the note.
TEST(WrittenPieceThread, ASavedPieceIsRecordedOnceForTheVoiceLearner) {
  Bench b;
  auto rows = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(b.store->db().raw_conn(),
                       "SELECT purpose || '|' || app || '|' || kind || '|' || title || '|' || note_id || '|' || score "
                       "|| '|' || outcome FROM voice_drafts",
                       -1, &st, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  };
  task_help::Piece piece = a_piece();
  piece.voice = task_help::VoiceFit{true, 72};
  auto id = agent::save_piece(piece, *b.store, "spoken");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(storage::get_nimbo_note(*b.store, *id)->voice);
  EXPECT_EQ(storage::get_nimbo_note(*b.store, *id)->voice->scores, (std::vector<std::optional<int>>{72}));
  EXPECT_EQ(rows(), std::vector<std::string>{"piece|Notepad|note|Launch note|" + *id + "|72|waiting"});
  // The same piece again is the same note, recorded once.
  EXPECT_EQ(agent::save_piece(piece, *b.store, "spoken").value_or(""), *id);
  EXPECT_EQ(rows().size(), 1u);

  // Unmatched: recorded unscored, and the note has no match to show.
  auto other = agent::save_piece(task_help::Piece{"Plan", "A different plan for the quarter ahead.", {}}, *b.store,
                                 "spoken");
  ASSERT_TRUE(other);
  EXPECT_FALSE(storage::get_nimbo_note(*b.store, *other)->voice);
  EXPECT_EQ(rows().back(), "piece|Notepad|note|Plan|" + *other + "|0|waiting");
}

TEST(WrittenPieceThread, APieceReadyAfterTheEndGoesToTheNotchUntyped) {
  for (bool typing : {false, true}) {
    Bench b;
    b.piece = a_piece();
    b.active = false;
    std::optional<agent::PieceTarget> target;
    if (typing) target = agent::PieceTarget{"User: put it here", {}};
    agent::write_piece_job(b.hands(), "write it here", "", target, std::nullopt);
    EXPECT_TRUE(b.typed_into.empty());
    EXPECT_EQ(b.notes(), 1u);
    EXPECT_EQ(b.shown.size(), 1u);
    auto notices = b.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["title"], "Launch note");
    EXPECT_EQ(notices[0]["body"], typing ? "Written and saved to your Notepad. Not typed in, since Ask Nimbo was "
                                           "closed."
                                         : "Written and saved to your Notepad.");
    EXPECT_EQ(b.logged("; not typed, since the conversation was closed"), typing);
  }
}

TEST(WrittenPieceThread, TypingNamesTheAppOnlyFromAFreshReading) {
  Bench b;
  b.piece = a_piece();
  b.typing_check = fail("I couldn't confirm they asked for this to be typed. Ask them.");
  agent::LAST_READING_APP.set(agent::Stamped{"TextEdit", kStart - 601'000});
  const agent::PieceTarget target{"User: type it in", {std::string("Body"), true}};
  agent::deliver_piece(b.hands(), *b.piece, target);
  EXPECT_EQ(b.checked_for, std::vector<std::string>{"the app in front"});
  EXPECT_TRUE(b.typed_into.empty());
  ASSERT_EQ(b.agent_said.size(), 1u);
  EXPECT_TRUE(b.agent_said[0].ends_with(
      "It's on screen and saved to your Notepad. I didn't type it into that app, since I wasn't sure you wanted "
      "that."))
      << b.agent_said[0];
  EXPECT_EQ(b.shown.size(), 1u);

  agent::LAST_READING_APP.set(agent::Stamped{"TextEdit", kStart - 30'000});
  b.typing_check = {};
  b.typing = TitleAndBody{screen_look::Typed{"TextEdit", {}, "Body", true}, "Title", {}};
  agent::deliver_piece(b.hands(), *b.piece, target);
  EXPECT_EQ(b.typed_into, std::vector<std::string>{"TextEdit"});
  // The box the user chose, and that it may go after their text.
  ASSERT_EQ(b.chosen.size(), 1u);
  EXPECT_EQ(b.chosen[0].box, "Body");
  EXPECT_TRUE(b.chosen[0].allow_filled);
  EXPECT_TRUE(agent::TYPED_SINCE_READING.load());
  ASSERT_EQ(b.agent_said.size(), 2u);
  EXPECT_EQ(b.agent_said[1],
            "Typed \"Launch note\" into TextEdit. A copy is in your Notepad. The title is in the title box.");
  EXPECT_TRUE(b.logged("[agent] typed the piece into Body (6 words), not posted; title: TitleBox(\"Title\")"));
}

TEST(WrittenPieceThread, AFullBoxGetsThePieceInPlaceOfTheArticle) {
  Bench b;
  b.piece = a_piece();
  agent::LAST_READING_APP.set(agent::Stamped{"Ghost", kStart - 3'600'000});  // stale, still named for replacing
  b.typing = std::unexpected(TypeOutcome{screen_look::BoxHasText{}});
  const agent::PieceTarget target{"User: put it in", {}};
  agent::deliver_piece(b.hands(), *b.piece, target);
  EXPECT_EQ(b.staged, std::vector<std::string>{"Ghost|Launch note"});
  ASSERT_EQ(b.agent_said.size(), 1u);
  EXPECT_EQ(b.agent_said[0],
            "\"Launch note\" is written and saved to your Notepad, but it isn't in the article: the article changed");
  EXPECT_EQ(b.shown.size(), 1u);

  b.replaced = std::string("The new version is in the article; the old one is in your Notepad.");
  agent::deliver_piece(b.hands(), *b.piece, target);
  EXPECT_EQ(b.agent_said.back(), "The new version is in the article; the old one is in your Notepad.");
  EXPECT_EQ(b.shown.size(), 1u) << "a replaced article needs no card";
}

TEST(WrittenPieceThread, AReadingUnderWayDelaysTypingByAtMostAboutTenSeconds) {
  Bench b;
  b.piece = a_piece();
  b.typing_check = fail("no");
  agent::SCREEN_READING = true;  // never clears
  agent::deliver_piece(b.hands(), *b.piece, agent::PieceTarget{"User: here", {}});
  EXPECT_GE(b.slept_ms, 9000);
  EXPECT_LE(b.slept_ms, 10'200);
  agent::SCREEN_READING = false;

  Bench c;
  c.piece = a_piece();
  c.typing_check = fail("no");
  agent::SCREEN_READING = true;
  c.on_sleep = [&](int64_t slept) {
    if (slept >= 1000) {
      agent::LAST_READING_APP.set(agent::Stamped{"Notes", c.clock.now_ms()});
      agent::SCREEN_READING = false;
    }
  };
  agent::deliver_piece(c.hands(), *c.piece, agent::PieceTarget{"User: here", {}});
  EXPECT_EQ(c.slept_ms, 1050) << "looked at every 150 ms";
  EXPECT_EQ(c.checked_for, std::vector<std::string>{"Notes"}) << "the reading that came in names the app";
}

TEST(WrittenPieceLookups, LoopsTurnsAndTargets) {
  Bench b;
  const storage::Task open = b.add_loop("Send the quarterly report to Dana");
  const storage::Task done = b.add_loop("Book the dentist");
  storage::update_task_status(*b.store, done.id, "done");

  EXPECT_EQ(agent::loop_for_piece(*b.store, " " + open.id + " ")->id, open.id);
  EXPECT_FALSE(agent::loop_for_piece(*b.store, done.id)) << "a done loop is not found by its id";
  EXPECT_FALSE(agent::loop_for_piece(*b.store, "quarterly report")) << "two content words are too few";
  EXPECT_EQ(agent::loop_for_piece(*b.store, "the quarterly report for Dana")->id, open.id);
  EXPECT_FALSE(agent::loop_for_piece(*b.store, "   "));

  // The writer hears which loop was found, and the log says so.
  b.piece = fail("down");
  agent::write_piece_job(b.hands(), "write it", done.id, std::nullopt, std::nullopt);
  EXPECT_FALSE(b.piece_loop);
  EXPECT_TRUE(b.logged("loop: None)"));

  // Their turns: the user's own, non-empty lines, never the injected reading.
  storage::insert_session_turn(*b.store, *b.session, "user", "write the report");
  storage::insert_session_turn(*b.store, *b.session, "nimbo", "On it.");
  storage::insert_session_turn(*b.store, *b.session, "user", "   ");
  storage::insert_session_turn(*b.store, *b.session, "user",
                               "[My screen (Pages) has been read. Call whats_in_front now to get the reading]");
  storage::insert_session_turn(*b.store, *b.session, "user", " make it short ");
  EXPECT_EQ(agent::their_turns(b.hands()), (std::vector<std::string>{"write the report", " make it short "}));
  auto hands = b.hands();
  hands.session_id = [] { return std::optional<std::string>(); };
  EXPECT_TRUE(agent::their_turns(hands).empty());

  EXPECT_FALSE(agent::typing_target(json{{"place", "there"}}, b.hands()));
  EXPECT_FALSE(agent::typing_target(json{{"place", 1}}, b.hands()));
  auto target =
      agent::typing_target(json{{"place", " HeRe "}, {"field", " Subject "}, {"add_after", true}}, b.hands());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->choice.box, "Subject");
  EXPECT_TRUE(target->choice.allow_filled);
  EXPECT_TRUE(target->conversation.starts_with("User: write the report\nNimbo: On it.")) << target->conversation;
  auto plain = agent::typing_target(json{{"place", "here"}, {"add_after", "true"}}, b.hands());
  EXPECT_FALSE(plain->choice.box);
  EXPECT_FALSE(plain->choice.allow_filled);
}

TEST(WrittenPieceLookups, TheVoiceNoteFollowsTheMatchTheLengthAndTheSetting) {
  Bench b;
  // Four paragraphs of 50 words each, and one of 100.
  auto words = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(i % 10 == 9 ? "sentence." : "word");
    return out;
  };
  const std::string four = words(50) + "\n\n" + words(50) + "\n\n" + words(50) + "\n\n" + words(50);
  task_help::Piece p = a_piece();
  p.body = four;
  p.voice = task_help::VoiceFit{true, 82};
  EXPECT_EQ(agent::voice_note(p, b.store.get()), ", matched to your own writing: it sounds 82% like you");
  p.voice = task_help::VoiceFit{false, 40};
  EXPECT_EQ(agent::voice_note(p, b.store.get()),
            ", in a general style, because I haven't seen enough of your own writing yet");
  p.body = words(100);
  EXPECT_EQ(agent::voice_note(p, b.store.get()), "") << "a short piece says nothing of the voice";
  p.body = four;
  b.store->set_int_setting("your_voice_on", 0);
  EXPECT_EQ(agent::voice_note(p, b.store.get()), "");
  EXPECT_EQ(agent::trimmed_pair("  T ", "\n b \n"), (std::pair<std::string, std::string>{"T", "b"}));
}

// ---- Help cards and post drafts ----

TEST(HelpCards, CardTextTable) {
  using task_help::Suggestion;
  struct Case {
    task_help::TaskHelp card;
    std::string text;
  } cases[] = {
      {{.drafts_label = " drafts you could send ",
        .headline = " Reply to Dana ",
        .intro = "",
        .list_kind = "messages",
        .knows = {{"she asked twice", "", ""}},
        .drafts = {Suggestion{"Yes", " Friday works ", ""}, Suggestion{"No", "   ", ""}, Suggestion{" Later ", "", ""}}},
       "Reply to Dana\ndrafts you could send:\n1. Yes: Friday works\n2. No\n3. Later\n"},
      {{.drafts_label = "", .headline = "", .intro = " Start small. ", .list_kind = "ideas",
        .drafts = {Suggestion{"a", "", ""}, Suggestion{"b", "", ""}}},
       "Start small.\n- a\n- b\n"},
      {{.drafts_label = "ways", .headline = "Plan", .list_kind = "steps", .knows = {{"x", "", ""}}}, "Plan\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::card_text(c.card), c.text);
}

TEST(HelpCards, TheCardOnScreenLastsFifteenMinutes) {
  Bench b;
  agent::remember_card("Plan\n1. Call");
  EXPECT_EQ(agent::card_on_screen(kStart + 14 * 60'000), "Plan\n1. Call");
  EXPECT_FALSE(agent::card_on_screen(kStart + 15 * 60'000));
}

TEST(HelpCards, WhatTheUserHearsOfTheCard) {
  using task_help::Suggestion;
  const std::vector<Suggestion> two = {Suggestion{"Call Dana", "", ""}, Suggestion{"Email Dana", "", ""}};
  struct Case {
    task_help::TaskHelp card;
    std::string request;
    std::string line;
    size_t notes;
  } cases[] = {
      {{.drafts_label = "ways to do it", .headline = " ", .drafts = two}, "help me start",
       "The plan is on screen: 2 ways to do it.", 0},
      {{.headline = "Nothing yet"}, "help me start",
       "I looked into it, but nothing in what I've seen helps with that. Nothing yet", 0},
      {{.headline = " Plan ", .knows = {{"x", "", ""}}}, "help me start", "The plan is on screen. Plan", 0},
      {{.headline = "Reply plan", .drafts = two}, "help me reply and save it",
       "It's saved to your Notepad and on screen. Reply plan", 1},
      {{.headline = "Reply plan"}, "help me and save it", "I looked into it, but nothing in what I've seen helps with that. Reply plan", 0},
  };
  for (const auto& c : cases) {
    Bench b;
    b.card = c.card;
    agent::help_me_with_job(b.hands(), "", c.request, std::nullopt);
    EXPECT_EQ(b.said, std::vector<std::string>{c.line});
    EXPECT_EQ(b.notes(), c.notes) << c.line;
    EXPECT_EQ(b.shown.size(), 1u);
    EXPECT_EQ(b.card_for, "request");
  }
  Bench b;
  b.card = task_help::TaskHelp{.headline = "Reply plan", .drafts = two};
  agent::help_me_with_job(b.hands(), "", "help me reply and save it", std::nullopt);
  auto note = storage::list_nimbo_notes(*b.store, 1);
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].title, "Reply plan");
  EXPECT_EQ(note[0].body, "Call Dana\n\nEmail Dana");
}

TEST(HelpCards, TheLoopIsFoundByWordsOrFromTheRequest) {
  Bench b;
  const auto budget = b.add_loop("Prepare the budget review");
  const auto passport = b.add_loop("Renew the passport");
  b.card = task_help::TaskHelp{.headline = "Plan", .knows = {{"x", "", ""}}};

  agent::help_me_with_job(b.hands(), "budget", "help", std::nullopt);
  EXPECT_EQ(b.card_for, "task:" + budget.id);
  EXPECT_TRUE(b.logged("[agent] help anchored on open loop:"));
  agent::help_me_with_job(b.hands(), "", "could you help me with my passport renewal", std::nullopt);
  EXPECT_EQ(b.card_for, "task:" + passport.id);
  agent::help_me_with_job(b.hands(), "", "what should I cook tonight", std::nullopt);
  EXPECT_EQ(b.card_for, "request");
}

TEST(HelpCards, AFailedCardOrOneAfterTheEndIsToldInTheNotch) {
  Bench b;
  b.active = false;
  auto record = agent::InFlight::promised(b.hands().emit, "that plan");
  agent::help_me_with_job(b.hands(), "", "help me start", std::move(record));
  EXPECT_TRUE(b.shown.empty());
  auto notices = b.notices();
  ASSERT_EQ(notices.size(), 1u) << "the failure, and nothing from the finished record";
  EXPECT_EQ(notices[0]["title"], "Quillet");
  EXPECT_EQ(notices[0]["body"], "I couldn't put a plan together for that just now.");
  EXPECT_EQ(agent::PROMISED_JOBS.load(), 0u);
  EXPECT_TRUE(b.logged("[agent] help_me_with failed: no plan"));
}

drafts::Written written(const std::vector<std::vector<std::string>>& parts) {
  drafts::Written w;
  for (const auto& p : parts) w.drafts.push_back(drafts::Draft{.parts = p});
  return w;
}

TEST(PostDrafts, ReadyDraftsAreAnnouncedAndFailuresSaid) {
  struct Case {
    Result<drafts::Written> drafting;
    std::string line;
    bool event;
  } cases[] = {
      {written({{"Shipping", "on Friday."}, {"Second"}}),
       "Three drafts are ready in Studio, under Write a post. The first one: Shipping on Friday.", true},
      {drafts::Written{}, "Three drafts are ready in Studio, under Write a post. The first one: ", true},
      {fail("no model"), "I couldn't draft that just now. Please ask me again.", false},
  };
  for (const auto& c : cases) {
    Bench b;
    b.drafting = c.drafting;
    auto record = agent::InFlight::promised(b.hands().emit, "those drafts");
    agent::draft_x_post_job(b.hands(), agent::PostAsk{"the launch", std::nullopt, false, {}}, std::move(record));
    EXPECT_EQ(b.said, std::vector<std::string>{c.line});
    bool ready = false;
    for (const auto& [e, p] : b.events)
      if (e == "drafts-ready") {
        ready = true;
        EXPECT_EQ(p, drafts::drafting_json(*c.drafting));
      }
    EXPECT_EQ(ready, c.event);
    EXPECT_EQ(agent::PROMISED_JOBS.load(), 0u);
  }
}

TEST(WorkThreads, TheStartedThreadsFinishTheirRecords) {
  Bench b;
  b.piece = fail("down");
  b.drafting = fail("down");
  agent::start_write_piece(b.hands(), "write", "", std::nullopt, agent::InFlight::promised(b.hands().emit, "that piece"));
  agent::start_help_me_with(b.hands(), "", "help", agent::InFlight::promised(b.hands().emit, "that plan"));
  agent::start_draft_x_post(b.hands(), agent::PostAsk{"t", std::nullopt, false, {}},
                            agent::InFlight::promised(b.hands().emit, "those drafts"));
  for (int i = 0; i < 500 && agent::PROMISED_JOBS.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(agent::PROMISED_JOBS.load(), 0u);
  std::lock_guard lock(b.mutex);
  EXPECT_EQ(b.said.size(), 3u);
  EXPECT_TRUE(b.notices().empty());
}

// ---- Finding open loops by words ----

TEST(OpenTaskWords, FindOpenTaskAndTheMentionedLoop) {
  Bench b;
  const auto acme = b.add_loop("Send the invoice to Acme");
  b.add_loop("Send the invoice to Globex");

  auto sentence = [&](std::string_view words) {
    auto r = agent::find_open_task(*b.store, words);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "task:" + std::get<storage::Task>(r).id;
  };
  EXPECT_EQ(sentence("  "), "Which task? Say a few words of it.");
  EXPECT_EQ(sentence("acme invoice"), "task:" + acme.id);
  EXPECT_EQ(sentence(acme.id), "task:" + acme.id);
  EXPECT_EQ(sentence("passport"),
            "No open task matches \"passport\". Call open_loops for the list and ask which one.");
  EXPECT_TRUE(sentence("the invoice").starts_with("Several open tasks match \"the invoice\" -- ask which:\n- ["));

  EXPECT_FALSE(agent::open_task_mentioned_in(*b.store, "please send the invoice")) << "a tie at the top";
  EXPECT_EQ(agent::open_task_mentioned_in(*b.store, "the invoice for acme")->id, acme.id);
  EXPECT_FALSE(agent::open_task_mentioned_in(*b.store, "help with that thing"));
}

}  // namespace
