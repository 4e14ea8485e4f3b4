// The voice store on a real database with a moved clock: recording batches,
// their life until an outcome, pieces and their notes, the report's reads,
// and the lessons learned from edits.
#include <gtest/gtest.h>

#include <functional>

#include "conversations_fixture.h"
#include "storage/writing/writing.h"

namespace {

using namespace storage_test;
using your_voice::DraftEntry;
using your_voice::FirstTry;

class VoiceStore : public ConversationStore {
 protected:
  std::optional<std::string> record(std::string_view purpose, std::vector<DraftEntry> drafts,
                                    std::optional<FirstTry> first = std::nullopt, std::string_view app = "WhatsApp",
                                    std::string_view thread = "Jo Park") {
    return your_voice::record_drafts(s, purpose, app, thread, drafts, first);
  }
  std::string outcome_of(const std::string& batch) {
    auto r = rows(fmt::format("SELECT text, outcome, sent_text, sent_score FROM voice_drafts WHERE batch = '{}' "
                              "ORDER BY rowid",
                              batch));
    std::string out;
    for (const auto& line : r) out += (out.empty() ? "" : "; ") + line;
    return out;
  }
  // The lessons table, one line per row in key order.
  std::vector<std::string> lessons() {
    return rows("SELECT kind, text, app, thread, count, state FROM voice_lessons ORDER BY kind, lower(text), app, "
                "thread");
  }
  void note(std::string_view id, std::string_view body, std::optional<int64_t> edited_at) {
    exec(fmt::format("INSERT INTO nimbo_notes (id, body, created_at, edited_at) VALUES ('{}', '{}', {}, {})", id,
                     body, kT0, edited_at ? std::to_string(*edited_at) : "NULL"));
  }
};

TEST_F(VoiceStore, RecordingNeedsDraftsAnAppAndTheVoiceOn) {
  EXPECT_EQ(record("ask", {}), std::nullopt);
  EXPECT_EQ(record("ask", {{"hi there", 70}}, std::nullopt, ""), std::nullopt);
  s.set_int_setting("your_voice_on", 0);
  EXPECT_EQ(record("ask", {{"hi there", 70}}), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM voice_drafts"), 0);

  s.set_int_setting("your_voice_on", 1);
  auto batch = record("reply_card", {{"sure, 5pm works", 81}, {"5pm is fine", std::nullopt}},
                      FirstTry{"Sure, 5pm works for me.", std::nullopt});
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 36u);
  EXPECT_EQ(rows(fmt::format("SELECT purpose, app, thread, text, score, first_try, first_score, outcome, learned, at "
                             "FROM voice_drafts WHERE batch = '{}' ORDER BY rowid",
                             *batch)),
            (std::vector<std::string>{
                fmt::format("reply_card|WhatsApp|Jo Park|sure, 5pm works|81|Sure, 5pm works for me.|NULL|waiting|[]|{}",
                            kT0),
                fmt::format("reply_card|WhatsApp|Jo Park|5pm is fine|0|Sure, 5pm works for me.|NULL|waiting|[]|{}",
                            kT0)}));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM voice_drafts"), 2);

  // A first try that only differs in surrounding white space is no first try.
  auto same = record("ask", {{"see you soon", 60}}, FirstTry{"  see you soon\n", 40});
  EXPECT_EQ(one(fmt::format("SELECT first_try IS NULL AND first_score IS NULL FROM voice_drafts WHERE batch = '{}'",
                            *same)),
            "1");
  auto typed = your_voice::record_draft(s, "talk", "Signal", "", "on my way", 90, "I am on my way", 55);
  EXPECT_EQ(one(fmt::format("SELECT purpose || '|' || score || '|' || first_try || '|' || first_score "
                            "FROM voice_drafts WHERE batch = '{}'",
                            *typed)),
            "talk|90|I am on my way|55");
}

TEST_F(VoiceStore, EmailDraftsWaitADayAndTheNewestIsSettled) {
  auto older = record("email", {{"older mail body", 50}}, std::nullopt, "Gmail", "");
  clock.advance_ms(2 * kHour);
  auto newer = record("email", {{"newer mail body", 50}}, std::nullopt, "Gmail", "");
  auto got = your_voice::waiting_email_draft(s, kT0 + kHour);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, "newer mail body");
  your_voice::set_draft_outcome(s, {got->first, false, "newer mail, edited"});
  EXPECT_EQ(outcome_of(*newer), "newer mail body|edited|newer mail, edited|NULL");
  EXPECT_EQ(your_voice::waiting_email_draft(s, kT0 + kHour), std::nullopt);  // the older one is before since
  ASSERT_TRUE(your_voice::waiting_email_draft(s, kT0));

  // Exactly a day old is kept; a millisecond more is expired.
  your_voice::expire_waiting_email_drafts(s, kT0 + kDay);
  EXPECT_EQ(outcome_of(*older), "older mail body|waiting|NULL|NULL");
  your_voice::expire_waiting_email_drafts(s, kT0 + kDay + 1);
  EXPECT_EQ(outcome_of(*older), "older mail body|not_sent|NULL|NULL");
  EXPECT_EQ(outcome_of(*newer), "newer mail body|edited|newer mail, edited|NULL");
}

TEST_F(VoiceStore, ChatBatchesFallDueAfterTenMinutesOneGroupPerBatch) {
  auto a = record("reply_card", {{"take one", 70}, {"take two", 80}});
  clock.advance_ms(kMinute);
  auto b = record("ask", {{"only take", 60}}, std::nullopt, "Slack", "");
  auto email = record("email", {{"a mail", 60}}, std::nullopt, "Gmail", "");
  auto piece = record("piece", {{"a piece", 60}}, std::nullopt, "Notepad", "");
  clock.advance_ms(kMinute);
  auto c = record("talk", {{"third", 60}});
  ASSERT_TRUE(a && b && c && email && piece);

  EXPECT_TRUE(your_voice::waiting_drafts_due(s, kT0 + 9 * kMinute).empty());
  auto due = your_voice::waiting_drafts_due(s, kT0 + 10 * kMinute);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].batch, *a);
  EXPECT_EQ(due[0].at, kT0);
  EXPECT_EQ(due[0].app, "WhatsApp");
  EXPECT_EQ(due[0].thread, "Jo Park");
  ASSERT_EQ(due[0].drafts.size(), 2u);
  EXPECT_EQ(due[0].drafts[0].second, "take one");
  EXPECT_EQ(due[0].drafts[1].second, "take two");

  due = your_voice::waiting_drafts_due(s, kT0 + kHour);
  ASSERT_EQ(due.size(), 3u);  // neither the e-mail nor the piece
  EXPECT_EQ(due[0].batch, *a);
  EXPECT_EQ(due[1].batch, *b);
  EXPECT_EQ(due[1].app, "Slack");
  EXPECT_EQ(due[2].batch, *c);

  your_voice::set_batch_outcome(s, {*b, std::nullopt, "not_sent", std::nullopt});
  EXPECT_EQ(your_voice::waiting_drafts_due(s, kT0 + kHour).size(), 2u);
}

TEST_F(VoiceStore, SettlingABatch) {
  auto batch = record("reply_card", {{"one", 50}, {"two", 90}, {"three", 70}});
  const std::string chosen = one(fmt::format("SELECT id FROM voice_drafts WHERE text = 'two'"));

  // A chosen draft without a sent text leaves the whole batch offered.
  your_voice::set_batch_outcome(s, {*batch, chosen, "sent_as_is", std::nullopt});
  EXPECT_EQ(outcome_of(*batch), "one|offered|NULL|NULL; two|offered|NULL|NULL; three|offered|NULL|NULL");

  your_voice::set_batch_outcome(s, {*batch, chosen, "edited", your_voice::SentText{"two!", 64}});
  EXPECT_EQ(outcome_of(*batch), "one|offered|NULL|NULL; two|edited|two!|64; three|offered|NULL|NULL");

  your_voice::set_batch_outcome(s, {*batch, std::nullopt, "unread", std::nullopt});
  EXPECT_EQ(outcome_of(*batch), "one|unread|NULL|NULL; two|unread|two!|64; three|unread|NULL|NULL");

  // The chosen id must belong to the batch.
  auto other = record("ask", {{"elsewhere", 10}});
  your_voice::set_batch_outcome(s, {*other, chosen, "sent_as_is", your_voice::SentText{"x", std::nullopt}});
  EXPECT_EQ(outcome_of(*other), "elsewhere|offered|NULL|NULL");
  EXPECT_EQ(one(fmt::format("SELECT outcome FROM voice_drafts WHERE id = '{}'", chosen)), "unread");
}

TEST_F(VoiceStore, PiecesAreLinkedToTheirNoteAndJudgedOnceEdited) {
  note("never", "untouched", std::nullopt);
  std::vector<std::string> batches;
  for (int i = 0; i < 4; ++i) {
    note(fmt::format("n{}", i), fmt::format("edited body {}", i), kT0 + 2 * kHour);
    auto b = record("piece", {{fmt::format("piece {}", i), 70}}, std::nullopt, "Notepad", "");
    ASSERT_TRUE(b);
    your_voice::label_batch(s, *b, "post", fmt::format("Title {}", i), fmt::format("n{}", i));
    batches.push_back(*b);
    clock.advance_ms(kMinute);
  }
  auto unedited = record("piece", {{"never edited", 70}}, std::nullopt, "Notepad", "");
  your_voice::label_batch(s, *unedited, "email", "T", "never");

  EXPECT_TRUE(your_voice::note_has_draft(s, "n2"));
  EXPECT_FALSE(your_voice::note_has_draft(s, "n9"));
  const std::string id0 = one(fmt::format("SELECT id FROM voice_drafts WHERE batch = '{}'", batches[0]));
  EXPECT_EQ(your_voice::draft_note_id(s, id0), "n0");
  EXPECT_EQ(your_voice::draft_note_id(s, "missing"), std::nullopt);
  auto bare = record("ask", {{"no note", 1}});
  EXPECT_EQ(your_voice::draft_note_id(s, one(fmt::format("SELECT id FROM voice_drafts WHERE batch = '{}'", *bare))),
            std::nullopt);

  EXPECT_TRUE(your_voice::edited_piece_drafts(s, kT0 + 2 * kHour + 9 * kMinute).empty());
  auto pieces = your_voice::edited_piece_drafts(s, kT0 + 2 * kHour + 10 * kMinute);
  ASSERT_EQ(pieces.size(), 3u);  // the fourth waits for the next pass
  EXPECT_EQ(pieces[0].id, id0);
  EXPECT_EQ(pieces[0].batch, batches[0]);
  EXPECT_EQ(pieces[0].app, "Notepad");
  EXPECT_EQ(pieces[0].text, "piece 0");
  EXPECT_EQ(pieces[0].body, "edited body 0");
  EXPECT_EQ(pieces[2].text, "piece 2");
  your_voice::set_batch_outcome(s, {batches[0], pieces[0].id, "sent_as_is", your_voice::SentText{"edited body 0", 77}});
  pieces = your_voice::edited_piece_drafts(s, kT0 + 3 * kHour);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].text, "piece 3");
}

TEST_F(VoiceStore, TheThreadOpenedLastNamesADraftsThread) {
  auto jo = thread("WhatsApp", "Jo Park");
  auto sam = thread("WhatsApp", "Sam Lee");
  auto other_app = thread("Signal", "Ana");
  ASSERT_TRUE(storage::mark_conversation_opened(s, jo, kT0 - 20 * kMinute));
  ASSERT_TRUE(storage::mark_conversation_opened(s, sam, kT0 - 5 * kMinute));
  ASSERT_TRUE(storage::mark_conversation_opened(s, other_app, kT0));
  const int64_t since = kT0 - your_voice::kOpenedThreadMs;
  EXPECT_EQ(your_voice::last_opened_thread(s, "WhatsApp", since), "Sam Lee");
  EXPECT_EQ(your_voice::last_opened_thread(s, "Signal", kT0), "Ana");  // at since exactly
  EXPECT_EQ(your_voice::last_opened_thread(s, "Signal", kT0 + 1), std::nullopt);
  EXPECT_EQ(your_voice::last_opened_thread(s, "Telegram", since), std::nullopt);
}

TEST_F(VoiceStore, ReportReadsOnTheHeldConnection) {
  sqlite3* conn = s.db().raw_conn();
  EXPECT_EQ(your_voice::draft_counts(conn, 0, kT0 + kDay), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(storage::held::average_voice_score(conn, 0), std::nullopt);
  EXPECT_EQ(storage::held::voice_on_value(conn), std::nullopt);

  auto a = record("reply_card", {{"a1", 40}, {"a2", 90}});
  auto b = record("ask", {{"b1", 0}});
  auto p = record("piece", {{"p1", 80}}, std::nullopt, "Notepad", "");
  clock.advance_ms(kMinute);
  auto late = record("talk", {{"late", 20}});
  const auto id = [&](std::string_view text) {
    return one(fmt::format("SELECT id FROM voice_drafts WHERE text = '{}'", text));
  };
  your_voice::set_batch_outcome(s, {*a, id("a1"), "sent_as_is", your_voice::SentText{"a1", 40}});
  your_voice::set_batch_outcome(s, {*b, id("b1"), "edited", your_voice::SentText{"b1!", std::nullopt}});
  your_voice::set_batch_outcome(s, {*p, id("p1"), "sent_as_is", your_voice::SentText{"p1", 80}});
  your_voice::set_batch_outcome(s, {*late, id("late"), "edited", your_voice::SentText{"later", 10}});

  // Pieces never count; the window is from <= at < to.
  EXPECT_EQ(your_voice::draft_counts(conn, kT0, kT0 + kMinute), (std::pair<int64_t, int64_t>{2, 1}));
  EXPECT_EQ(your_voice::draft_counts(conn, kT0, kT0 + kMinute + 1), (std::pair<int64_t, int64_t>{3, 1}));
  // A score of 0 is unscored and stays out of the mean.
  EXPECT_DOUBLE_EQ(*storage::held::average_voice_score(conn, kT0), (40 + 90 + 80 + 20) / 4.0);
  EXPECT_DOUBLE_EQ(*storage::held::average_voice_score(conn, kT0 + 1), 20.0);

  auto latest = storage::held::latest_voice_drafts(conn, 3);
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[0].text, "late");
  EXPECT_EQ(latest[1].text, "a2");  // within one time, the best scored first
  EXPECT_EQ(latest[2].text, "p1");
  EXPECT_EQ(latest[2].sent_text, "p1");
  EXPECT_EQ(latest[2].sent_score, 80);
  EXPECT_EQ(latest[2].purpose, "piece");
  EXPECT_EQ(latest[1].learned, "[]");
  EXPECT_EQ(latest[1].first_try, std::nullopt);
  EXPECT_EQ(latest[1].outcome, "offered");

  s.set_string_setting("your_voice_on", "00");
  EXPECT_EQ(storage::held::voice_on_value(conn), "00");
}

// The lessons store: one table row per case, after its steps.
TEST_F(VoiceStore, LessonsStore) {
  using Steps = std::function<void(storage::Storage&, int64_t)>;
  auto message = [](std::vector<your_voice::LessonRule> rules, std::vector<std::string> cut = {},
                    std::string draft = "", std::string sent = "", std::string thread = "Jo") {
    return storage::LearnedLessons{"d1", std::move(rules), std::move(cut), "WhatsApp", std::move(thread),
                                   0,    std::move(draft), std::move(sent)};
  };
  auto learn = [](storage::LearnedLessons l) {
    return [l](storage::Storage& st, int64_t now) mutable {
      l.now = now;
      storage::store_message_lessons(st, l);
    };
  };
  const std::string long_rule(201, 'x');
  const std::string longest(200, 'y');
  struct Case {
    const char* name;
    std::vector<Steps> steps;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a rule learned twice in any case is one row counted twice",
       {learn(message({{"No greeting", "chat"}})), learn(message({{"no greeting", "chat"}}))},
       {"rule|No greeting|WhatsApp|Jo|2|on"}},
      {"chat rules of two threads are two rows; everywhere is one global row",
       {learn(message({{"Short", "chat"}, {"Lowercase", "everywhere"}}, {}, "", "", "Jo")),
        learn(message({{"Short", "chat"}, {"Lowercase", "everywhere"}}, {}, "", "", "Ana"))},
       {"rule|Lowercase|||2|on", "rule|Short|WhatsApp|Ana|1|on", "rule|Short|WhatsApp|Jo|1|on"}},
      {"any other scope binds the rule to the app",
       {learn(message({{"No full stop", "app"}, {"Brief", "somewhere"}}))},
       {"rule|Brief|WhatsApp||1|on", "rule|No full stop|WhatsApp||1|on"}},
      {"a piece's everywhere rule is kept for its app",
       {[&](storage::Storage& st, int64_t now) {
         auto l = message({{"Plain words", "everywhere"}, {"Sign off with a dash", "chat"}});
         l.now = now;
         storage::store_piece_lessons(st, l);
       }},
       {"rule|Plain words|WhatsApp||1|on", "rule|Sign off with a dash|WhatsApp|Jo|1|on"}},
      {"a switched-off rule learned again is neither counted nor duplicated",
       {learn(message({{"No greeting", "everywhere"}})),
        [](storage::Storage& st, int64_t now) {
          auto id = storage::held::voice_lesson_rows(st.db().raw_conn(), "rule", 5).at(0).id;
          storage::switch_off_voice_lesson(st, id, now);
        },
        learn(message({{"NO GREETING", "everywhere"}}))},
       {"rule|No greeting|||1|off"}},
      {"only phrases really cut are avoided; a curly apostrophe matches a straight one",
       {learn(message({}, {"I\u2019d be happy to", "kindly", "circle back", "absent phrase"},
                      "I'd be happy to help. Kindly circle back.", "Happy to help. Kindly reply."))},
       {"avoid|circle back|||1|on", "avoid|I\u2019d be happy to|||1|on"}},
      {"texts over 200 characters are not lessons; 200 are; blank ones are not",
       {learn(message({{long_rule, "chat"}, {longest, "chat"}, {"   ", "chat"}}))},
       {fmt::format("rule|{}|WhatsApp|Jo|1|on", longest)}},
      {"allowing a built-in phrase, then avoiding it, leaves only the avoid lesson",
       {[](storage::Storage& st, int64_t now) { storage::switch_off_voice_lesson(st, "starter:circle back", now); },
        [](storage::Storage& st, int64_t now) { storage::avoid_phrase(st, "Circle back", now); }},
       {"avoid|Circle back|||1|on"}},
      {"an avoid lesson switched off comes back, counted, when added again",
       {[](storage::Storage& st, int64_t now) { storage::avoid_phrase(st, "touch base", now); },
        [](storage::Storage& st, int64_t now) {
          auto id = storage::held::voice_lesson_rows(st.db().raw_conn(), "avoid", 5).at(0).id;
          storage::switch_off_voice_lesson(st, id, now);
        },
        [](storage::Storage& st, int64_t now) { storage::avoid_phrase(st, "TOUCH BASE", now); },
        [](storage::Storage& st, int64_t now) { storage::avoid_phrase(st, "   ", now); }},
       {"avoid|touch base|||2|on"}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM voice_lessons");
    int64_t now = kT0;
    for (const auto& step : c.steps) step(s, now += kMinute);
    EXPECT_EQ(lessons(), c.rows) << c.name;
  }
}

TEST_F(VoiceStore, LearningMarksTheDraftWithTheRulesAsGiven) {
  auto batch = record("ask", {{"hello there friend", 50}});
  const std::string id = one(fmt::format("SELECT id FROM voice_drafts WHERE batch = '{}'", *batch));
  storage::LearnedLessons l{id, {}, {}, "WhatsApp", "Jo", kT0, "hello there friend", "hey"};
  storage::store_message_lessons(s, l);
  EXPECT_EQ(one(fmt::format("SELECT learned FROM voice_drafts WHERE id = '{}'", id)), "[]");
  l.rules = {{"No greeting", "chat"}, {std::string(201, 'x'), "app"}};
  storage::store_message_lessons(s, l);
  EXPECT_EQ(one(fmt::format("SELECT learned FROM voice_drafts WHERE id = '{}'", id)),
            fmt::format("[\"No greeting\",\"{}\"]", std::string(201, 'x')));
}

TEST_F(VoiceStore, LessonReadsApplyByAppAndThreadThreadBoundFirst) {
  sqlite3* conn = s.db().raw_conn();
  for (int i = 0; i < 10; ++i) storage::count_voice_lesson(conn, "rule", "App wide", "WhatsApp", "", kT0 + i);
  storage::count_voice_lesson(conn, "rule", "In this chat", "whatsapp", "jo park", kT0);
  storage::count_voice_lesson(conn, "rule", "Global", "", "", kT0);
  storage::count_voice_lesson(conn, "rule", "Other chat", "WhatsApp", "Sam", kT0);
  storage::count_voice_lesson(conn, "rule", "Other app", "Slack", "", kT0);
  storage::count_voice_lesson(conn, "avoid", "synergy", "", "", kT0);
  storage::count_voice_lesson(conn, "allow", "kindly", "WhatsApp", "", kT0);

  using V = std::vector<std::string>;
  EXPECT_EQ(storage::voice_rules_for_app(s, "WHATSAPP", "Jo Park", 6), (V{"In this chat", "App wide"}));
  EXPECT_EQ(storage::voice_rules_for_app(s, "WhatsApp", "Jo Park", 1), (V{"In this chat"}));
  EXPECT_EQ(storage::voice_rules_for_app(s, "", "", 6), V{});
  EXPECT_EQ(storage::voice_lessons_of_kind(s, "rule", "WhatsApp", "Jo Park", 6),
            (V{"In this chat", "App wide", "Global"}));
  EXPECT_EQ(storage::voice_lessons_of_kind(s, "rule", "", "", 6), (V{"Global"}));
  EXPECT_EQ(storage::voice_lessons_of_kind(s, "allow", "", "", 200), V{});
  EXPECT_EQ(storage::voice_lessons_of_kind(s, "avoid", "Slack", "x", 40), (V{"synergy"}));

  auto rows = storage::held::voice_lesson_rows(conn, "rule", 60);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].text, "App wide");
  EXPECT_EQ(rows[0].count, 10);
  EXPECT_EQ(rows[0].app, "WhatsApp");
}

}  // namespace
