// The preparation of meeting loops against a real store and a loopback
// model: the material and the prompt, how the reply is read, what the
// user did surviving rebuilds (also while a build is under way), the
// relevance passes, the agenda guess, the upkeep of upcoming meetings and
// the upcoming-meetings entry.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "meetings/dossier.h"
#include "meetings/helper.h"
#include "meetings/meeting_prep.h"
#include "meetings/prep_research.h"
#include "prep_fixture.h"
#include "storage/episodes/episodes.h"

namespace {

using nlohmann::json;
using prep_test::kHour;
using prep_test::kNow;

class PrepBuild : public prep_test::PrepTest {
 protected:
  storage::MeetingPrep build(const storage::Task& loop, const std::optional<storage::MeetingPrep>& existing = {},
                             std::optional<std::string> code = std::nullopt) {
    return meeting_helper::build_prep(s, vectors, loop, code, existing);
  }
  // A summarised call two days ago with that roster.
  void past_meeting(const std::string& roster, const std::string& summary) {
    exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, participants, summary) VALUES "
                     "('n1', 'Zoom', {}, '{}', '{}')",
                     kNow - 48 * kHour, roster, summary));
  }
  static storage::Prediction point(std::string text, std::string source = "memory: chat") {
    return {std::move(text), "why", std::move(source), std::nullopt};
  }
};

TEST_F(PrepBuild, TheModelIsGivenTheMaterialInItsOrder) {
  auto loop = meeting("m1", "Pricing call with Dana Fox", 2 * kHour, "contact = 'Dana Fox'");
  research("m1", json::object());
  storage::save_person_research(s, "name:dana fox", "Dana Fox", std::nullopt, "Founder of Foxware.", {}, kNow);
  storage::save_meeting_brief(s, "m1", "You meet Dana at three.", std::nullopt, kNow);
  storage::insert_episode(s, {kNow - 30 * kHour, kNow - 29 * kHour, "Pricing review", "work", std::nullopt, {},
                              std::string("Went over the tiers"), std::nullopt}).value();
  storage::insert_episode(s, {kNow - 20 * kHour, kNow - 19 * kHour, "Lunch", "leisure", std::nullopt, {},
                              std::string("Nothing about it"), std::nullopt}).value();
  past_meeting("DANA FOX", "Agreed to send the deck.");
  storage::MeetingPrep existing;
  existing.task_id = "m1";
  existing.participants = {"Dana Fox"};
  existing.questions = {{"Is the budget fixed?", "Yes, 10k"}, {"Who else joins?", ""}, {"Open one", std::nullopt}};
  existing.dropped = {"Hiring"};
  reply("meeting_prep", R"({"agenda": "Talk pricing.", "thin": false, "questions": [], "predictions": []})");

  build(loop, existing);

  const std::string reader = meeting_brief::reader_context(s, kNow);
  std::string expected = "PARTICIPANTS: Dana Fox\n\nMEETING: Pricing call with Dana Fox\n";
  if (!reader.empty()) expected += "\n## ABOUT THE READER\n" + meeting_helper::clip(reader, 9000) + "\n";
  auto dossier = person_dossier::build(s, loop, {"Dana Fox", std::nullopt}, kNow);
  expected += "\n## WHO THEY ARE AND WHERE YOU CONNECTED\n" +
              meeting_helper::clip(person_dossier::render(dossier), 4000) + "\n";
  expected += "\n## What the public web says about them\n\n### Dana Fox\nFounder of Foxware.\n";
  expected += "\n## The brief Nimbo sent the reader before this call\nYou meet Dana at three.\n";
  expected += meeting_helper::call_memory_block(s, vectors, {"Dana Fox"}, std::nullopt);
  expected += "\n## The reader's recent sessions that touch this\n- (13 Nov) Pricing review: Went over the tiers\n";
  expected += "\n## Last meeting with them (12 Nov)\nAgreed to send the deck.\n";
  expected += "\n## The reader has answered\n- Q: Is the budget fixed?\n  A: Yes, 10k\n";
  expected += "\n## The reader declined to answer these; do not ask them again\n- Who else joins?\n";
  expected += "\n## The reader says these will NOT come up; never predict them\n- Hiring\n";
  auto users = user_texts("meeting_prep");
  ASSERT_EQ(users.size(), 1u);
  // The request's text goes out trimmed.
  EXPECT_EQ(users[0], text::trim(expected));
  auto system = texts("meeting_prep", "system").at(0);
  EXPECT_TRUE(system.starts_with("You are Nimbo, preparing the reader for a meeting to come, the way a chief of "
                                 "staff who knows their work would."));
  EXPECT_TRUE(system.ends_with("}], \"last_time\": null}\n\nNever write an em dash or an en dash in anything you "
                               "produce: use a comma, a colon or a full stop instead. Words you copy from the text "
                               "as a quote keep their exact characters."));
}

TEST_F(PrepBuild, TheReplyIsReadByItsRules) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // none: the model call fails
    bool thin;
    std::string agenda;
    size_t questions;
    size_t points;
  };
  std::string ten = R"({"agenda": " A ", "questions": ["q1", "  ", "q2", "q3", "q4"], "predictions": [)";
  for (int i = 0; i < 10; ++i) ten += fmt::format(R"({}{{"point": "P{}", "source": "s", "say": "  "}})", i ? "," : "", i);
  ten += "]}";
  const Case cases[] = {
      {"not JSON", "I could not do it", false, "", 0, 0},
      {"thin with questions", R"({"thin": true, "agenda": "x", "questions": ["q"], "predictions": [{"point": "p", "source": "s"}]})",
       true, "x", 0, 0},
      {"ten points keep eight, three questions", ten, false, "A", 3, 8},
      {"model error", std::nullopt, true, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = meeting("r", "Sync");
    research("r", json::object());
    if (c.reply)
      reply("meeting_prep", *c.reply);
    else
      server.enqueue_for("meeting_prep", testsupport::Reply::with(500, "down"));
    vlog::Capture out;
    auto prep = build(loop);
    EXPECT_EQ(prep.thin, c.thin);
    EXPECT_EQ(prep.agenda, c.agenda);
    EXPECT_EQ(prep.questions.size(), c.questions);
    EXPECT_EQ(prep.predictions.size(), c.points);
    if (c.points) {
      EXPECT_EQ(prep.predictions[7].point, "P7");
      EXPECT_FALSE(prep.predictions[0].say);
    }
    EXPECT_EQ(out.text().find("meeting prep failed for r:") != std::string::npos, !c.reply);
    EXPECT_EQ(prep.meeting_at, kNow + 2 * kHour);
    EXPECT_EQ(prep.updated_at, kNow);
    exec("DELETE FROM tasks");
  }
}

TEST_F(PrepBuild, WhatTheUserDidSurvivesARebuild) {
  auto loop = meeting("m", "Sync");
  research("m", json::object());
  storage::MeetingPrep existing;
  existing.task_id = "m";
  existing.participants = {"Lee"};
  existing.questions = {{"Kept?", "yes"}, {"Asked again?", "no"}, {"Declined?", ""}, {"Open?", std::nullopt}};
  existing.predictions = {point("Mine", "you"), point("Old model point"), point("Dropped mine", "you")};
  existing.dropped = {"Dropped mine", "Pricing"};
  // Thin: nothing from the reply, but the answers and the user's own point stay.
  reply("meeting_prep", R"({"thin": true, "questions": ["New?"], "predictions": [{"point": "x", "source": "s"}]})");
  auto thin = build(loop, existing);
  ASSERT_EQ(thin.questions.size(), 3u);
  EXPECT_EQ(thin.questions[0].question, "Kept?");
  EXPECT_EQ(thin.questions[2].answer, "");
  ASSERT_EQ(thin.predictions.size(), 1u);
  EXPECT_EQ(thin.predictions[0].point, "Mine");
  EXPECT_EQ(thin.participants, std::vector<std::string>{"Lee"});
  EXPECT_EQ(thin.dropped, existing.dropped);

  // A question asked again keeps its answer; a dropped point in any case,
  // a point without source and a repeat of the user's point are left out.
  reply("meeting_prep", R"({"questions": ["Asked again?", "Fresh?"], "predictions": [
      {"point": "PRICING", "source": "s"}, {"point": "Blank source", "source": "  "},
      {"point": "mine", "source": "s"}, {"point": "Roadmap", "why": " w ", "source": " s "}]})");
  auto full = build(loop, existing);
  std::vector<std::string> qs;
  for (auto& q : full.questions) qs.push_back(q.question + "=" + q.answer.value_or("(open)"));
  EXPECT_EQ(qs, (std::vector<std::string>{"Asked again?=no", "Fresh?=(open)", "Kept?=yes", "Declined?="}));
  std::vector<std::string> ps;
  for (auto& p : full.predictions) ps.push_back(p.point + "|" + p.why + "|" + p.source);
  EXPECT_EQ(ps, (std::vector<std::string>{"Mine|why|you", "Roadmap|w|s"}));
}

TEST_F(PrepBuild, LastTimeNeedsAHistory) {
  auto loop = meeting("m", "Sync");
  research("m", json::object());
  reply("meeting_prep", R"({"last_time": "14 Oct on X: they offered help."})");
  EXPECT_FALSE(build(loop).last_time);
  past_meeting("Lee", "We met.");
  storage::MeetingPrep existing;
  existing.task_id = "m";
  existing.participants = {"Lee"};
  reply("meeting_prep", R"({"last_time": " 14 Oct on X: they offered help. "})");
  EXPECT_EQ(build(loop, existing).last_time, "14 Oct on X: they offered help.");
}

TEST_F(PrepBuild, ResearchNamesThePeopleWhenTheParticipantsAreOnlyTheTitle) {
  json people = {{"people", {{{"name", " Rezi Okafor "}, {"email", "REZI@foxware.io"}, {"role", "CEO"},
                              {"company", "Foxware"}, {"source", "https://foxware.io"}}}}};
  struct Case {
    std::vector<std::string> participants;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"Rezi Okafor"}},
      {{"Foxware", " intro "}, {"Rezi Okafor"}},
      {{"Foxware", "Lee"}, {"Foxware", "Lee"}},
  };
  for (const auto& c : cases) {
    auto loop = meeting("m", "Foxware intro");
    research("m", people);
    // No agenda and no points: the relevance passes have nothing to check.
    reply("meeting_prep", "{}");
    std::optional<storage::MeetingPrep> existing;
    if (!c.participants.empty()) existing = storage::MeetingPrep{.task_id = "m", .participants = c.participants};
    EXPECT_EQ(build(loop, existing).participants, c.expected);
    exec("DELETE FROM tasks");
  }
}

TEST_F(PrepBuild, TheRelevancePassesKeepWhatTheyCannotRead) {
  auto loop = meeting("m", "Foxware intro");
  prep_research::MeetingResearch research{"WHO: Rezi", {}, {}};
  const std::vector<std::pair<std::string, std::string>> points = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  struct Case {
    const char* reply;
    std::vector<size_t> keep;
  };
  const Case cases[] = {
      {R"({"keep": [2, -1, 0, 3, 1.5, "1"], "dropped": [{"index": 1, "why": "unrelated"}]})", {2, 0}},
      {R"({"keep": "all"})", {0, 1, 2}},
      {R"({"keep": []})", {}},
      {"not json", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    reply("prep_relevance", c.reply);
    EXPECT_EQ(meeting_helper::relevant_points(research, loop, points), c.keep) << c.reply;
  }
  EXPECT_EQ(user_texts("prep_relevance").at(0),
            "MEETING: Foxware intro\n\nWHAT RESEARCH FOUND:\nWHO: Rezi\n\nPOINTS:\n0. a (why given: 1)\n1. b (why "
            "given: 2)\n2. c (why given: 3)");

  reply("prep_relevance", R"({"text": " Meet Rezi. ", "removed": ["the pitch"]})");
  EXPECT_EQ(meeting_helper::relevant_agenda(research, loop, "Meet Rezi. Bring the pitch."), "Meet Rezi.");
  reply("prep_relevance", R"({"text": "  "})");
  EXPECT_EQ(meeting_helper::relevant_agenda(research, loop, "Keep me."), "Keep me.");
  // Blank research or agenda: no model call at all.
  EXPECT_EQ(meeting_helper::relevant_agenda({}, loop, "As is."), "As is.");
  EXPECT_EQ(meeting_helper::relevant_points({}, loop, points), (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(server.unscripted_purposes().empty());
}

TEST_F(PrepBuild, TheAgendaGuessSaysWhoSharedTheLink) {
  EXPECT_EQ(meeting_helper::guess_agenda("  ", {"Lee"}, std::nullopt), "");
  storage::MeetingThread mine;
  mine.direction = "outgoing";
  storage::MeetingThread theirs;
  theirs.direction = "incoming";
  reply("meeting_helper", R"({"agenda": " Follow up on the deck. "})");
  reply("meeting_helper", R"({"agenda": 3})");
  reply("meeting_helper", "nope");
  EXPECT_EQ(meeting_helper::guess_agenda("memory", {"Lee", "Ann"}, std::nullopt), "Follow up on the deck.");
  EXPECT_EQ(meeting_helper::guess_agenda("memory", {}, mine), "");
  EXPECT_EQ(meeting_helper::guess_agenda("memory", {}, theirs), "");
  auto users = user_texts("meeting_helper");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0], "PARTICIPANTS: Lee, Ann\nLINK SHARED BY: unknown\n\nMEMORY AND CHAT:\nmemory");
  EXPECT_NE(users[1].find("LINK SHARED BY: the reader\n"), std::string::npos);
  EXPECT_NE(users[2].find("LINK SHARED BY: them\n"), std::string::npos);
  EXPECT_TRUE(texts("meeting_helper", "system")[0].ends_with(R"(Output JSON: {"agenda": "..."})"));
}

TEST_F(PrepBuild, OnlyAOneToOneChatIsTheMeetingsChat) {
  struct Case {
    const char* app;
    const char* title;
    bool group;
    bool used;
  };
  const Case cases[] = {
      {"WhatsApp", "Lee Park", false, true},
      {"Mail", "Lee Park", false, false},
      {"WhatsApp", "Team", true, false},
      {"Slack", "Lee - Design", false, false},
      {"Slack", "Lee -- Design", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    exec("DELETE FROM messages");
    exec("DELETE FROM conversations");
    chat(c.app, c.title, {{"Lee", "join at https://meet.google.com/abc-defg-hij"}}, c.group);
    auto loop = meeting("m", "Sync");
    research("m", json::object());
    reply("meeting_prep", "{}");
    auto prep = build(loop, std::nullopt, "abc-defg-hij");
    EXPECT_EQ(prep.participants == std::vector<std::string>{c.title}, c.used);
    EXPECT_EQ(prep.code, "abc-defg-hij");
    exec("DELETE FROM tasks");
  }
}

TEST_F(PrepBuild, RevisingAppliesTheEditThenRebuilds) {
  EXPECT_EQ(meeting_helper::revise_prep(app, "nope", std::nullopt, std::nullopt).error(), "task not found");
  meeting("m", "Call https://meet.google.com/abc-defg-hij");
  research("m", json::object());
  storage::MeetingPrep row;
  row.task_id = "m";
  row.questions = {{"Budget?", std::nullopt}};
  storage::save_meeting_prep(s, row);

  reply("meeting_prep", R"({"questions": ["Budget?"]})");
  auto answered = meeting_helper::revise_prep(app, "m", meeting_helper::AnswerEdit{0, "10k"}, std::nullopt);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->questions.at(0).answer, "10k");
  EXPECT_EQ(answered->code, "abc-defg-hij");
  EXPECT_EQ(count("meeting-prep-changed"), 1);

  reply("meeting_prep", "{}");
  auto named = meeting_helper::revise_prep(app, "m", meeting_helper::AnswerEdit{5, "ignored"},
                                           std::vector<std::string>{"  Ann  ", " ", "Lee"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->participants, (std::vector<std::string>{"Ann", "Lee"}));
  EXPECT_EQ(stored("m").participants, (std::vector<std::string>{"Ann", "Lee"}));
  EXPECT_EQ(stored("m").questions.at(0).answer, "10k");
  EXPECT_NE(user_texts("meeting_prep").back().find("- Q: Budget?\n  A: 10k"), std::string::npos);
}

// A rebuild running on an old copy must not drop an answer, a dropped point
// or an added point that the user made while the model was thinking; a
// rebuild asked for meanwhile (a brief just written) runs once that build
// ends, from the row it left, and never beside it.
TEST_F(PrepBuild, EditsMadeDuringABuildSurviveItAndARebuildAskedMeanwhileRunsAfterIt) {
  meeting("m", "Sync");
  research("m", json::object());
  storage::MeetingPrep row;
  row.task_id = "m";
  row.questions = {{"Budget?", std::nullopt}};
  row.predictions = {point("Roadmap")};
  storage::save_meeting_prep(s, row);
  held_reply("meeting_prep", R"({"questions": ["Budget?"], "predictions": [{"point": "Roadmap", "source": "s"}]})");
  reply("meeting_prep", R"({"questions": ["Budget?", "Launch date?"]})");
  meeting_helper::rebuild_prep_after_brief(app, "m");
  ASSERT_TRUE(server.wait_for_requests(1));

  // Meanwhile the user answers, drops a point and adds one, as the page does.
  auto now = stored("m");
  now.questions[0].answer = "10k";
  now.predictions = {point("Bring the deck", "you")};
  now.dropped = {"Roadmap"};
  now.participants = {"Ann"};
  storage::save_meeting_prep(s, now);
  // A second rebuild of the same meeting while the first runs waits for it:
  // it has not asked the model when the call returns.
  meeting_helper::rebuild_prep_after_brief(app, "m");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(count("meeting-prep-changed"), 0);

  server.open_gate();
  ASSERT_TRUE(wait_events("meeting-prep-changed", 2));
  const auto asked = user_texts("meeting_prep");
  ASSERT_EQ(asked.size(), 2u);
  // The second build read what the first saved, with the user's answer.
  EXPECT_NE(asked[1].find("- Q: Budget?\n  A: 10k"), std::string::npos) << asked[1];
  auto after = stored("m");
  EXPECT_EQ(after.questions.at(0).answer, "10k");
  ASSERT_EQ(after.questions.size(), 2u);
  EXPECT_EQ(after.questions[1].question, "Launch date?");
  ASSERT_EQ(after.predictions.size(), 1u);
  EXPECT_EQ(after.predictions[0].point, "Bring the deck");
  EXPECT_EQ(after.dropped, std::vector<std::string>{"Roadmap"});
  EXPECT_EQ(after.participants, std::vector<std::string>{"Ann"});
}

TEST_F(PrepBuild, TheUpkeepBuildsMissingAndStaleRowsOneThreadAtATime) {
  meeting("fresh", "Fresh one", 3 * kHour);
  meeting("stale", "Stale one", 4 * kHour);
  meeting("none", "Missing one", 5 * kHour);
  for (auto id : {"fresh", "stale", "none"}) research(id, json::object());
  storage::MeetingPrep fresh{.task_id = "fresh", .updated_at = kNow - 6 * kHour};
  storage::MeetingPrep stale{.task_id = "stale", .updated_at = kNow - 6 * kHour - 1};
  storage::save_meeting_prep(s, fresh);
  storage::save_meeting_prep(s, stale);
  held_reply("meeting_prep", "{}");
  reply("meeting_prep", "{}");

  meeting_helper::ensure_prep_for_upcoming(app);
  ASSERT_TRUE(server.wait_for_requests(1));
  meeting_helper::ensure_prep_for_upcoming(app);
  server.open_gate();
  ASSERT_TRUE(wait_events("meeting-prep-changed", 2));

  EXPECT_EQ(user_texts("meeting_prep").size(), 2u);
  EXPECT_EQ(stored("fresh").updated_at, kNow - 6 * kHour);
  EXPECT_EQ(stored("stale").updated_at, kNow);
  EXPECT_EQ(stored("none").updated_at, kNow);
}

TEST_F(PrepBuild, TheUpcomingEntryReadsTheLoopAndItsChat) {
  chat("WhatsApp", "Lee Park",
       {{"Lee", "Can we talk about the pricing tiers?"}, {"Lee", "https://meet.google.com/abc-defg-hij see you there"},
        {"Lee", "ok"}});
  auto loop = meeting("m", "Call with Lee", 2 * kHour, "source_line = '  Lee:   booked   a  call '");
  auto e = meeting_prep::for_task(s, loop, std::string("abc-defg-hij"));
  EXPECT_EQ(e.last_time, "Can we talk about the pricing tiers?");
  EXPECT_EQ(e.contact, "Lee Park");
  EXPECT_EQ(e.app_name, "WhatsApp");
  EXPECT_EQ(e.proposal, "Lee: booked a call");
  EXPECT_FALSE(e.prep);
  auto j = meeting_prep::upcoming_meeting_json(e);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "description", "contact", "when", "code", "last_time",
                                            "app_name", "proposal", "prep"}));

  struct Case {
    const char* extra;
    std::optional<std::string> proposal;
  };
  const Case cases[] = {
      {"source_line = 'one'", std::nullopt},
      {"source_line = NULL, source_snippet = 'two  words'", "two words"},
      {"source_line = NULL, source_snippet = 'two\nlines here'", std::nullopt},
  };
  for (const auto& c : cases) {
    exec(fmt::format("UPDATE tasks SET {} WHERE id = 'm'", c.extra));
    EXPECT_EQ(meeting_prep::for_task(s, *storage::get_task(s, "m"), std::nullopt).proposal, c.proposal) << c.extra;
  }
  auto bare = meeting_prep::for_task(s, *storage::get_task(s, "m"), std::nullopt);
  EXPECT_FALSE(bare.contact);
  EXPECT_FALSE(bare.last_time);
}

}  // namespace
