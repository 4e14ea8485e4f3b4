// The writing-voice learner on a clock the test moves, with the lesson
// request answered by a loopback model server; pieces kept in the Notepad
// and e-mail drafts settled when the e-mail is sent.
#include <gtest/gtest.h>

#include "core/log.h"
#include "storage/notes/notes.h"
#include "storage/writing/writing.h"
#include "voice_use_fixture.h"
#include "writing/your_voice_learn.h"

namespace {

using your_voice::WritingContext;

constexpr const char* kNotJson = "I could not tell which one they sent.";

class VoiceLearner : public voice_use_test::VoiceUse {
 protected:
  // A batch of drafts for a chat made now; its batch id.
  std::string batch(std::string_view thread, const std::vector<std::string>& drafts,
                    std::string_view purpose = "reply_card", std::string_view app = "Slack") {
    std::vector<your_voice::DraftEntry> entries;
    for (const auto& d : drafts) entries.push_back({d, 50});
    auto id = your_voice::record_drafts(s, purpose, app, thread, entries, std::nullopt);
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  std::string draft_id(std::string_view text) {
    return one(fmt::format("SELECT id FROM voice_drafts WHERE text = '{}'", text));
  }
  std::string outcome(std::string_view text) {
    return one(fmt::format("SELECT outcome FROM voice_drafts WHERE text = '{}'", text));
  }
  // A learner run after the gap since the last one.
  void run_after(int64_t ms) {
    clock.advance_ms(ms);
    your_voice::learn_from_sent(s);
  }
  std::string lesson_answer(std::string_view draft, std::string_view sent, std::string_view rest = "") {
    return fmt::format(R"({{"draft": "{}", "sent": "{}"{}}})", draft, sent, rest);
  }
};

TEST_F(VoiceLearner, RunsAtMostOnceEveryFiveMinutes) {
  const std::string chat = sent("Slack", "Ana", {});
  batch("Ana", {"see you at five"});
  clock.advance_ms(10 * kMinute);
  send_now(chat, "cool see you at 5");
  // The model names no draft, so the batch waits and is asked about again.
  answer(lesson_answer("", ""));
  answer(lesson_answer("", ""));
  your_voice::learn_from_sent(s);
  const int64_t first = clock.now_ms();
  EXPECT_EQ(server.request_count(), 1u);
  run_after(4 * kMinute);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(s.get_int_setting("your_voice_last_tick", 0), first);
  run_after(kMinute);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(purpose(1), "voice_lesson");
  EXPECT_EQ(outcome("see you at five"), "waiting");
}

TEST_F(VoiceLearner, ABatchIsLookedAtFromTenMinutes) {
  const std::string chat = sent("Slack", "Ana", {});
  batch("Ana", {"see you at five"});
  clock.advance_ms(kMinute);
  send_now(chat, "cool see you at 5");
  answer(kNotJson);
  run_after(8 * kMinute);  // nine minutes after the batch
  EXPECT_EQ(server.request_count(), 0u);
  s.set_int_setting("your_voice_last_tick", 0);
  run_after(kMinute);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(outcome("see you at five"), "unread");  // an unreadable answer settles it at once
}

TEST_F(VoiceLearner, SixBatchesARunTheSeventhNext) {
  for (int i = 1; i <= 7; ++i) {
    const std::string chat = sent("Slack", fmt::format("T{}", i), {});
    batch(fmt::format("T{}", i), {fmt::format("draft {}", i)});
    clock.advance_ms(kMinute);
    send_now(chat, fmt::format("sent {}", i));
  }
  for (int i = 0; i < 7; ++i) answer(kNotJson);
  run_after(10 * kMinute);
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(outcome("draft 6"), "unread");
  EXPECT_EQ(outcome("draft 7"), "waiting");
  run_after(5 * kMinute);
  EXPECT_EQ(server.request_count(), 7u);
  EXPECT_EQ(outcome("draft 7"), "unread");
  EXPECT_NE(user_text(6).find("[S"), std::string::npos);
}

TEST_F(VoiceLearner, NothingSentWaitsTwoHoursWithoutAsking) {
  sent("Slack", "Ana", {});
  batch("Ana", {"see you at five"});
  run_after(kHour);
  EXPECT_EQ(outcome("see you at five"), "waiting");
  s.set_int_setting("your_voice_last_tick", 0);
  run_after(kHour);  // exactly two hours: not more
  EXPECT_EQ(outcome("see you at five"), "waiting");
  s.set_int_setting("your_voice_last_tick", 0);
  run_after(1);
  EXPECT_EQ(outcome("see you at five"), "not_sent");
  EXPECT_EQ(server.request_count(), 0u);
}

// Which answers name the user's version, and what is then stored.
TEST_F(VoiceLearner, AnswersThatNameTheSentMessage) {
  struct Case {
    const char* name;
    std::string draft;  // the batch's first draft
    std::string sent;   // what the user sent
    std::string answer_sent;  // "{id}" stands for the sent message's id; a bare number is sent as JSON
    bool draft_known;
    const char* outcome;
    const char* log;
  };
  const Case cases[] = {
      {"S and the id", "see you at 5\ntomorrow works", "see you at 5 tomorrow works", "\"S{id}\"", true, "sent_as_is",
       "[voice] sent as drafted draft in Slack: 1 rule(s), 1 cut"},
      {"the id alone, spaced", "see you at 5, tomorrow works", "see you at 5 tomorrow works", "\" {id} \"", true,
       "edited", "[voice] edited draft in Slack: 1 rule(s), 1 cut"},
      {"the id as a number", "see you at 5 tomorrow", "see you at 5 tomorrow", "{id}", true, "waiting", ""},
      {"a draft the batch lacks", "see you at 5 then", "see you at 5 then", "\"S{id}\"", false, "waiting", ""},
      {"a message not sent", "see you at 5 again", "see you at 5 again", "\"S999999\"", true, "waiting", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string thread = fmt::format("Chat {}", ++n);
    const std::string chat = sent("Slack", thread, {});
    batch(thread, {c.draft, c.draft + " (other take)"});
    clock.advance_ms(kMinute);
    const int64_t id = send_now(chat, c.sent);
    std::string named = c.answer_sent;
    if (auto at = named.find("{id}"); at != std::string::npos) named.replace(at, 4, std::to_string(id));
    answer(fmt::format(R"({{"draft": " {} ", "sent": {}, "rules": [{{"rule": " No full stop ", "scope": "chat"}}],
                          "cut": ["kind regards"]}})",
                       c.draft_known ? draft_id(c.draft) : "d-unknown", named));
    vlog::Capture log;
    s.set_int_setting("your_voice_last_tick", 0);
    run_after(10 * kMinute);
    EXPECT_EQ(outcome(c.draft), c.outcome) << c.name;
    EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << ": " << log.text();
    if (std::string(c.outcome) == "waiting") {
      EXPECT_EQ(outcome(c.draft + " (other take)"), "waiting") << c.name;
      // Out of the way of the next cases, which would ask about it again.
      exec(fmt::format("UPDATE voice_drafts SET outcome = 'set aside' WHERE thread = '{}'", thread));
      continue;
    }
    EXPECT_EQ(outcome(c.draft + " (other take)"), "offered") << c.name;
    EXPECT_EQ(one(fmt::format("SELECT sent_text FROM voice_drafts WHERE text = '{}'", c.draft)), c.sent) << c.name;
    // The rule is bound to this chat; "kind regards" was not in the draft,
    // so it is no cut phrase.
    EXPECT_EQ(one(fmt::format("SELECT app || '|' || thread FROM voice_lessons WHERE kind = 'rule' AND thread = '{}'",
                              thread)),
              "Slack|" + thread)
        << c.name;
    EXPECT_EQ(one("SELECT COUNT(*) FROM voice_lessons WHERE kind = 'avoid'"), "0") << c.name;
  }
}

// A draft id the batch lacks is asked about again until two hours have
// passed since the batch was made.
TEST_F(VoiceLearner, AnUnknownDraftIsAskedAgainUntilTwoHours) {
  const std::string chat = sent("Slack", "Ana", {});
  batch("Ana", {"see you at five"});
  clock.advance_ms(kMinute);
  const int64_t id = send_now(chat, "cool see you at 5");
  for (int i = 0; i < 2; ++i) answer(lesson_answer("d-unknown", fmt::format("S{}", id)));
  run_after(10 * kMinute);
  EXPECT_EQ(outcome("see you at five"), "waiting");
  run_after(2 * kHour);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(outcome("see you at five"), "not_sent");
}

TEST_F(VoiceLearner, AFailedRequestLeavesTheBatchWaiting) {
  const std::string chat = sent("Slack", "Ana", {});
  batch("Ana", {"see you at five"});
  clock.advance_ms(kMinute);
  send_now(chat, "cool see you at 5");
  fail_next();
  vlog::Capture log;
  run_after(10 * kMinute);
  EXPECT_EQ(outcome("see you at five"), "waiting");
  EXPECT_NE(log.text().find("[voice] lesson failed: "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("cool see you"), std::string::npos);  // nothing sent reaches the log
}

TEST_F(VoiceLearner, LessonPromptAndItsRequest) {
  const std::string chat = sent("Slack", "Ana", {});
  batch("Ana", {"first take", "second take"});
  clock.advance_ms(kMinute);
  const int64_t one_id = send_now(chat, "my own words");
  answer(kNotJson);
  run_after(10 * kMinute);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(user_text(0), fmt::format("App: Slack, chat \"Ana\"\n\nNIMBO'S DRAFTS:\n[{}] first take\n[{}] second take\n"
                                      "\nWHAT THEY SENT AFTERWARDS:\n[S{}] my own words\n",
                                      draft_id("first take"), draft_id("second take"), one_id));
  const std::string system = system_text(0);
  EXPECT_TRUE(system.starts_with("Nimbo, an assistant, drafted a message for someone."));
  EXPECT_NE(system.find("\n\nFirst decide which sent message"), std::string::npos);
  EXPECT_NE(system.find("A sent message about something else is not.\nIf one is,"), std::string::npos);
  EXPECT_TRUE(system.ends_with("\"cut\": [\"<phrase>\"]}"));
  EXPECT_EQ(system.find("em dash"), std::string::npos);

  your_voice::Waiting no_thread{"b", "Mail", "", {{"d1", "x"}}, 0};
  EXPECT_EQ(your_voice::lesson_prompt(no_thread, {}),
            "App: Mail\n\nNIMBO'S DRAFTS:\n[d1] x\n\nWHAT THEY SENT AFTERWARDS:\n");
}

// A lesson in one line: draft | sent | rule (scope), ... | cut, ...
std::string lesson_line(const std::optional<your_voice::Lesson>& l) {
  if (!l) return "none";
  std::string rules, cut;
  for (const auto& r : l->rules) rules += (rules.empty() ? "" : ", ") + r.rule + " (" + r.scope + ")";
  for (const auto& c : l->cut) cut += (cut.empty() ? "" : ", ") + c;
  return fmt::format("{} | {} | {} | {}", l->draft, l->sent ? std::to_string(*l->sent) : "-", rules, cut);
}

TEST(VoiceReadLesson, KeepsWhatTheAnswerShows) {
  struct Case {
    const char* reply;
    const char* want;
  };
  const Case cases[] = {
      {"no object here", "none"},
      {R"({"a": 1} and {"b": 2})", "none"},
      {R"({"sent": "1", "sent": "2"})", "none"},
      {R"(Sure: {"draft": " d1 ", "sent": "S12"})", "d1 | 12 |  | "},
      {R"({"sent": "SS12"})", " | 12 |  | "},
      {R"({"sent": " -3 "})", " | -3 |  | "},
      {R"({"sent": 12, "draft": 4})", " | - |  | "},
      {R"({"sent": "x12"})", " | - |  | "},
      {R"({"sent": "S"})", " | - |  | "},
      {R"({"sent": "S 12"})", " | - |  | "},
      // An empty rule is dropped and does not count toward the four; the
      // scope is kept as written, "app" when it is not a string.
      {R"({"rules": [{"rule": "  "}, {"rule": "a", "scope": " chat"}, {"rule": "b", "scope": 3}, {"rule": " c "},
                     "d", {"rule": 5}, {"rule": "e", "scope": "everywhere"}, {"rule": "f"}]})",
       " | - | a ( chat), b (app), c (app), e (everywhere) | "},
      {R"({"rules": {"rule": "a"}, "cut": "kind regards"})", " | - |  | "},
      // Seven cut phrases: the first six of 2 to 60 characters.
      {R"({"cut": ["x", " ok ", "kind regards", 7, "per my last email", "touch base", "circle back", "just checking",
                   "one more"]})",
       " | - |  | ok, kind regards, per my last email, touch base, circle back, just checking"},
  };
  for (const auto& c : cases) EXPECT_EQ(lesson_line(your_voice::read_lesson(c.reply)), c.want) << c.reply;
  // 60 characters are a phrase, 61 are not (characters, not bytes).
  const std::string sixty(60, 'e'), accented = "é" + std::string(59, 'e');
  EXPECT_EQ(your_voice::read_lesson(fmt::format(R"({{"cut": ["{}", "{}e", "{}"]}})", sixty, sixty, accented))->cut,
            (std::vector<std::string>{sixty, accented}));
}

class VoicePieces : public VoiceLearner {
 protected:
  const WritingContext notepad = WritingContext::make("Notepad", "", false, true);
  std::string note(std::string_view body) {
    auto id = storage::insert_nimbo_note(s, "Launch post", body, "written", std::nullopt);
    EXPECT_TRUE(id);
    return id.value_or("");
  }
};

TEST_F(VoicePieces, RecordedOncePerNoteAndOnlyWithTheVoiceOn) {
  const std::string id = note("We ship the planner on Monday.");
  EXPECT_TRUE(your_voice::record_piece(s, notepad, "post", "Launch post", "We ship the planner on Monday.", 40, id));
  EXPECT_FALSE(your_voice::record_piece(s, notepad, "post", "Launch post", "We ship the planner on Monday.", 40, id));
  EXPECT_EQ(one("SELECT COUNT(*) || '|' || purpose || '|' || kind || '|' || title || '|' || note_id || '|' || score "
                "FROM voice_drafts"),
            "1|piece|post|Launch post|" + id + "|40");
  voice_off();
  EXPECT_FALSE(your_voice::record_piece(s, notepad, "post", "Other", "text", 40, note("Another note body")));
  EXPECT_EQ(one("SELECT COUNT(*) FROM voice_drafts"), "1");
}

TEST_F(VoicePieces, AnEditedNoteTeachesItsLessons) {
  const std::string drafted = "We ship the planner on Monday.\nThanks to everyone who tested it.";
  const std::string same = note(drafted);
  const std::string edited = note(drafted);
  your_voice::record_piece(s, notepad, "post", "Same", drafted, 40, same);
  your_voice::record_piece(s, notepad, "post", "Edited", drafted + " ", 41, edited);
  storage::VoiceMatch match{{40}, 3, "your posts, emails and longer messages", {}, {}, {}};
  for (const auto& id : {same, edited}) storage::set_nimbo_note_voice(s, id, match);
  // The same words on other lines, and an edit that drops a phrase.
  storage::update_nimbo_note(s, same, "Same", "We ship the planner\non Monday. Thanks to everyone who tested it.");
  storage::update_nimbo_note(s, edited, "Edited", "Planner ships Monday.");
  answer(R"({"draft": "", "sent": "", "rules": [{"rule": "Shorter", "scope": "chat"}], "cut": ["Thanks to everyone"]})");
  vlog::Capture log;
  run_after(10 * kMinute);

  ASSERT_EQ(server.request_count(), 1u);  // the unchanged piece needs no request
  EXPECT_EQ(purpose(0), "voice_lesson");
  EXPECT_TRUE(user_text(0).starts_with(
      "This is a long piece Nimbo wrote that they kept in their Notepad; what they sent is their edit of it.\n"
      "App: Notepad\n\nNIMBO'S DRAFTS:\n["))
      << user_text(0);
  EXPECT_TRUE(user_text(0).ends_with("\nWHAT THEY SENT AFTERWARDS:\n[S1] Planner ships Monday.\n")) << user_text(0);
  EXPECT_EQ(one(fmt::format("SELECT outcome || '|' || sent_text FROM voice_drafts WHERE note_id = '{}'", same)),
            "sent_as_is|We ship the planner\non Monday. Thanks to everyone who tested it.");
  EXPECT_EQ(storage::get_nimbo_note(s, same)->voice->scores, (std::vector<std::optional<int>>{40}));
  EXPECT_EQ(one(fmt::format("SELECT outcome FROM voice_drafts WHERE note_id = '{}'", edited)), "edited");
  // The rule is bound to the piece's app; the cut phrase was really cut.
  EXPECT_EQ(one("SELECT app || '|' || thread FROM voice_lessons WHERE kind = 'rule'"), "Notepad|");
  EXPECT_EQ(one("SELECT lower(text) FROM voice_lessons WHERE kind = 'avoid'"), "thanks to everyone");
  // The note's score is now the edited body's (none: nothing to judge by).
  EXPECT_EQ(storage::get_nimbo_note(s, edited)->voice->scores, (std::vector<std::optional<int>>{std::nullopt}));
  EXPECT_NE(log.text().find("[voice] piece edited in the Notepad: 1 rule(s), 1 cut"), std::string::npos)
      << log.text();
}

TEST_F(VoicePieces, AFailedPieceRequestWaitsAndAnUnreadAnswerTeachesNothing) {
  const std::string id = note("Draft of the piece as written.");
  your_voice::record_piece(s, notepad, "post", "P", "Draft of the piece as written.", 40, id);
  storage::update_nimbo_note(s, id, "P", "My own version.");
  fail_next();
  vlog::Capture log;
  run_after(10 * kMinute);
  EXPECT_EQ(one("SELECT outcome FROM voice_drafts"), "waiting");
  EXPECT_NE(log.text().find("[voice] piece lesson failed: "), std::string::npos) << log.text();
  answer(kNotJson);
  run_after(5 * kMinute);
  EXPECT_EQ(one("SELECT outcome FROM voice_drafts"), "edited");
  EXPECT_EQ(one("SELECT COUNT(*) FROM voice_lessons"), "0");
}

TEST_F(VoiceLearner, ASentEmailSettlesTheNewestWaitingDraftOfTheDay) {
  batch("", {"Hi Jo, the numbers are attached."}, "email", "Gmail");
  clock.advance_ms(2 * kHour);
  batch("", {"Hi Jo,\nthe review moved to Friday."}, "email", "Gmail");
  clock.advance_ms(kHour);
  your_voice::match_sent_email(s, "Hi Jo,   the review\nmoved to Friday.");
  EXPECT_EQ(outcome("Hi Jo,\nthe review moved to Friday."), "sent_as_is");
  EXPECT_EQ(outcome("Hi Jo, the numbers are attached."), "waiting");
  your_voice::match_sent_email(s, "Hi Jo, the numbers are attached!");
  EXPECT_EQ(outcome("Hi Jo, the numbers are attached."), "edited");
  EXPECT_EQ(one("SELECT sent_text FROM voice_drafts WHERE text = 'Hi Jo, the numbers are attached.'"),
            "Hi Jo, the numbers are attached!");

  // A draft made 25 hours ago is left for expiry.
  batch("", {"Old draft"}, "email", "Gmail");
  clock.advance_ms(25 * kHour);
  your_voice::match_sent_email(s, "Old draft");
  EXPECT_EQ(outcome("Old draft"), "waiting");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(LearnedRules, NonBlankRulesUpToTheMaximum) {
  auto rules = your_voice::learned_rules(
      nlohmann::json::parse(R"([{"rule": " Short lines ", "scope": "X"}, {"rule": "  "}, {"rule": "No emoji", "scope": 3},
                      {"rule": "Third"}])"),
      2);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].rule, "Short lines");
  EXPECT_EQ(rules[0].scope, "X");
  EXPECT_EQ(rules[1].rule, "No emoji");
  EXPECT_EQ(rules[1].scope, "app");  // a scope that is not a string reads as the app's
  EXPECT_TRUE(your_voice::learned_rules(nlohmann::json::object(), 5).empty());
}

}  // namespace
