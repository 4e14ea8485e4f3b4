// The replies of the list and record commands as the pages receive them,
// through the registry on a real store: compact bytes, every key in its
// order, absent values as null, empty lists as [].
#include <gtest/gtest.h>

#include <set>

#include "commands/registry.h"
#include "core/clock.h"
#include "core/json.h"
#include "tests/commands/command_fixture.h"

namespace {

// Every member: the command, the arguments it is called with, and, when
// its command is not registered in this build, the work it comes with.
struct Member {
  const char* command;
  const char* args;
  const char* comes_with;  // nullptr: registered here
};

const Member kMembers[] = {
    {"list_nimbo_voices", "{}", nullptr},
    {"list_system_voices", "{}", nullptr},
    {"list_persona_presets", "{}", nullptr},
    {"list_procedures", "{}", nullptr},
    {"line_thread", "{}", nullptr},
    {"dream_history", "{}", nullptr},
    {"agents_list", "{}", nullptr},
    {"draft_groups", R"({"platform": "x"})", nullptr},
    {"draft_checks", R"({"text": "Short post", "platform": "x"})", nullptr},
    {"my_x_posts", "{}", nullptr},
    {"list_skills", "{}", nullptr},
    {"list_collections", "{}", nullptr},
    {"pending_actions", R"({"sessionId": "s1"})", nullptr},
    {"list_blind_events", "{}", nullptr},
    {"list_workstreams", "{}", nullptr},
    {"list_chats", "{}", nullptr},
    {"list_instructions", R"({"kind": "about"})", nullptr},
    {"list_meeting_notes", "{}", nullptr},
    {"get_episode_turns", R"({"episodeId": "e1"})", nullptr},
    {"get_session_turns", R"({"sessionId": "s1"})", nullptr},
    {"get_world_entities", "{}", nullptr},
    {"artifact_work", "{}", nullptr},
    {"list_conversations", "{}", nullptr},
    {"list_review_signals", R"({"includeReviewed": true})", nullptr},
    {"task_progress", R"({"taskId": "t1"})", nullptr},
    {"get_people_for_review", "{}", nullptr},
    {"world_entity_history", R"({"name": "x", "kind": "org"})", nullptr},
    {"helper_history", "{}", nullptr},
    {"list_tasks", "{}", nullptr},
    {"list_episodes", "{}", nullptr},
    {"get_pipeline_stats", "{}", nullptr},
    {"list_mentions", "{}", nullptr},
    {"get_conversation_messages", R"({"conversationId": "c1"})", nullptr},
    {"list_sessions", "{}", nullptr},
    {"list_mail_items", R"({"states": ["pending"]})", nullptr},
    {"list_egress", "{}", nullptr},
    {"list_nimbo_notes", "{}", nullptr},
    {"watch_card", "{}", nullptr},
    {"recent_drafts", "{}", nullptr},
    {"upcoming_meetings", "{}", nullptr},
    {"known_apps", "{}", nullptr},
    {"get_notch_layout", "{}", nullptr},
    {"update_status", "{}", nullptr},
    {"check_for_updates", "{}", nullptr},
    {"edits_status", "{}", nullptr},
    {"your_words", "{}", nullptr},
    {"agent_status", R"({"id": "a1"})", nullptr},
    {"coding_status", "{}", nullptr},
};

class ReplyMembers : public command_test::CommandFixture {
 protected:
  ReplyMembers() {
    vclock::install(&clock);
    commands::register_all(reg);
  }
  ~ReplyMembers() override { vclock::install(nullptr); }
  vclock::ManualClock clock{1'700'000'000'000};
};

TEST_F(ReplyMembers, EveryRegisteredMemberAnswersCompactJson) {
  std::set<std::string> registered;
  for (const auto& n : reg.names()) registered.insert(n);
  for (const auto& m : kMembers) {
    if (m.comes_with) {
      // A member joins this table's checks when its command lands.
      EXPECT_FALSE(registered.count(m.command)) << m.command << " is registered: check its reply here";
      continue;
    }
    ASSERT_TRUE(registered.count(m.command)) << m.command;
    auto r = call(m.command, m.args);
    if (!r.ok) {
      // Some need a service the bench does not start (or a back-end
      // session); their records are checked in the records table.
      EXPECT_TRUE(r.message().find("not managed") != std::string::npos || r.message() == "Sign in first.")
          << m.command << ": " << r.message();
      continue;
    }
    auto parsed = jsonx::parse_strict_ordered(r.text);
    ASSERT_TRUE(parsed) << m.command << ": " << r.text;
    EXPECT_EQ(jsonx::dump(*parsed), r.text) << m.command << " is not compact";
    if (parsed->is_array() && parsed->empty()) { EXPECT_EQ(r.text, "[]") << m.command; }
  }
}

TEST_F(ReplyMembers, StoredRowsAnswerWithEveryKeyInOrderAndAbsentOnesAsNull) {
  exec("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status, episode_id) VALUES "
       "('s1', 'Chapter 3', 'work', 'Books', 1000, 181000, 'ended', 'e1')");
  exec("INSERT INTO episodes (id, started_at, ended_at, title, activity, apps, created_at) VALUES "
       "('e1', 1000, 181000, 'Reading', 'leisure', '[\"Books\"]', 5)");
  exec("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) VALUES "
       "('s1', 0, 'user', 'Who wrote this?', 7)");
  exec("INSERT INTO workstreams (id, title, first_seen_at, last_seen_at) VALUES ('w1', 'Parser', 1, 2)");
  exec("INSERT INTO nimbo_notes (id, body, session_id, created_at) VALUES ('n1', 'Buy milk', NULL, 9)");
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  } cases[] = {
      {"list_sessions", "{}",
       R"([{"id":"s1","title":"Chapter 3","kind":"work","source_app":"Books","started_at":1000,"duration_minutes":3,)"
       R"("status":"ended"}])"},
      {"list_episodes", "{}",
       R"([{"id":"e1","started_at":1000,"ended_at":181000,"duration_minutes":3,"title":"Reading","activity":"leisure",)"
       R"("subject":null,"apps":["Books"],"summary":null,"meeting_id":null}])"},
      {"get_episode_turns", R"({"episodeId": "e1"})",
       R"([{"speaker":"user","text":"Who wrote this?","created_at":7,"sources":[]}])"},
      {"get_session_turns", R"({"sessionId": "s1"})",
       R"([{"speaker":"user","text":"Who wrote this?","created_at":7,"sources":[]}])"},
      {"list_workstreams", "{}",
       R"([{"id":"w1","title":"Parser","status":"active","summary":null,"first_seen_at":1,"last_seen_at":2,)"
       R"("minutes":0}])"},
      // A record, not a row: its keys in declaration order all the same.
      {"get_notch_layout", "{}",
       R"({"mode":"","has_notch":false,"notch_width":0.0,"notch_height":0.0,"menu_bar_height":0.0,"width":0.0,)"
       R"("height":0.0,"panel_width":0.0,"wing_width":0.0,"panel_top":0.0})"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r.ok) << c.command << ": " << r.message();
    EXPECT_EQ(r.text, c.reply) << c.command;
  }
  const auto notes = call("list_nimbo_notes");
  ASSERT_TRUE(notes.ok) << notes.message();
  EXPECT_NE(notes.text.find(R"("session_id":null)"), std::string::npos) << notes.text;
}

}  // namespace
