// The research store on a real database: research rows and their prefix
// lookups, recorded identities, kept meeting briefs and their seen marks,
// literal message search, direct-message pages and the loop description.
#include <algorithm>

#include <gtest/gtest.h>

#include "conversations_fixture.h"
#include "storage/google/google.h"
#include "storage/meetings/meetings.h"
#include "storage/research/research.h"

namespace {

using namespace storage_test;

class Research : public ConversationStore {
 protected:
  std::string seen_at(const std::string& task) {
    return one(fmt::format("SELECT seen_at FROM meeting_briefs WHERE task_id = '{}'", task));
  }
};

TEST_F(Research, ALaterResearchReplacesEveryColumn) {
  storage::save_person_research(s, "ada@ex.io", "Ada", "ada@ex.io", "first", {{"Home", "https://ex.io"}}, kT0);
  auto first = storage::person_research(s, "ada@ex.io");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->summary, "first");
  EXPECT_EQ(first->sources, (std::vector<storage::ResearchSource>{{"Home", "https://ex.io"}}));
  EXPECT_EQ(first->researched_at, kT0);

  storage::save_person_research(s, "ada@ex.io", "Ada L", std::nullopt, "second", {}, kT0 + kHour);
  EXPECT_EQ(count("SELECT COUNT(*) FROM person_research"), 1);
  EXPECT_EQ(one("SELECT name || '|' || COALESCE(email, 'NULL') || '|' || sources FROM person_research"),
            "Ada L|NULL|[]");
  auto second = storage::person_research(s, "ada@ex.io");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->summary, "second");
  EXPECT_TRUE(second->sources.empty());
  EXPECT_EQ(second->researched_at, kT0 + kHour);
  EXPECT_FALSE(storage::person_research(s, "someone@else.io"));
}

TEST_F(Research, UnreadableColumnsGiveTheEmptyAnswer) {
  struct Case {
    const char* sources;
    const char* researched_at;
    bool found;
    size_t sources_read;
  } cases[] = {
      {R"([["a","https://a.io"],["b","https://b.io"]])", "1", true, 2},
      {"not json", "1", true, 0},
      {R"([["only one"]])", "1", true, 0},
      {R"({"a":"b"})", "1", true, 0},
      {"[]", "'yesterday'", false, 0},  // a time that is text makes the row unreadable
  };
  for (const auto& c : cases) {
    exec("DELETE FROM person_research");
    exec(fmt::format("INSERT INTO person_research (key, name, summary, sources, researched_at) "
                     "VALUES ('k', 'K', 's', '{}', {})",
                     c.sources, c.researched_at));
    auto got = storage::person_research(s, "k");
    ASSERT_EQ(got.has_value(), c.found) << c.sources;
    if (got) {
      EXPECT_EQ(got->sources.size(), c.sources_read) << c.sources;
    }
  }
}

TEST_F(Research, PrefixLookupsAreLiteralNewestFirstAndLimited) {
  for (int i = 0; i < 7; ++i)
    storage::save_person_research(s, fmt::format("name:p{}", i), "P", std::nullopt, fmt::format("s{}", i), {},
                                  kT0 + i * kMinute);
  storage::save_person_research(s, "meeting3:t1", "", std::nullopt, "{}", {}, kT0 + kDay);
  storage::save_person_research(s, "100%_x", "", std::nullopt, "literal", {}, kT0);
  storage::save_person_research(s, "1000_xy", "", std::nullopt, "lookalike", {}, kT0);
  storage::save_person_research(s, "100a\\x", "", std::nullopt, "lookalike", {}, kT0);

  auto names = storage::research_with_prefix(s, "name:", 5);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].key, "name:p6");
  EXPECT_EQ(names[0].summary, "s6");
  EXPECT_EQ(names[4].key, "name:p2");
  for (size_t i = 1; i < names.size(); ++i) EXPECT_GT(names[i - 1].researched_at, names[i].researched_at);

  struct Case {
    const char* prefix;
    std::vector<std::string> keys;
  } cases[] = {
      {"100%", {"100%_x"}},
      {"100%_", {"100%_x"}},
      {"100_", {}},
      {"100a\\", {"100a\\x"}},
      {"meeting3:", {"meeting3:t1"}},
      {"MEETING3:", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : storage::research_with_prefix(s, c.prefix, 50)) got.push_back(r.key);
    EXPECT_EQ(got, c.keys) << c.prefix;
  }
}

TEST_F(Research, AnIdentityIsStoredCleanAndNeverMovesBack) {
  storage::add_person_identity(s, "name:ada", "email", "  Ada@Ex.IO ", "booking", kT0);
  EXPECT_EQ(one("SELECT value || '|' || source || '|' || seen_at FROM person_identities"),
            fmt::format("ada@ex.io|booking|{}", kT0));
  struct Step {
    int64_t seen_at;
    const char* source;
    int64_t kept;
  } steps[] = {
      {kT0 - kHour, "screen", kT0},      // older: unchanged
      {kT0 + kHour, "research", kT0 + kHour},  // newer: raised
      {kT0, "mail", kT0 + kHour},
  };
  for (const auto& st : steps) {
    storage::add_person_identity(s, "name:ada", "email", "ADA@ex.io", st.source, st.seen_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM person_identities"), 1);
    EXPECT_EQ(one("SELECT seen_at FROM person_identities"), std::to_string(st.kept)) << st.source;
    EXPECT_EQ(one("SELECT source FROM person_identities"), "booking");
  }
}

TEST_F(Research, ABriefIsSeenOnceAndUnseenWhenWrittenAgain) {
  storage::save_meeting_brief(s, "t1", "Your call with Ada", "chat-1", kT0);
  storage::save_meeting_brief(s, "t2", "Your call with Bo", std::nullopt, kT0);
  const std::vector<std::string> both = {"t1", "t2", "missing"};
  EXPECT_EQ(storage::unseen_meeting_briefs(s, both), 2);

  EXPECT_TRUE(storage::mark_meeting_brief_seen(s, "t1", kT0 + kMinute));
  EXPECT_EQ(storage::unseen_meeting_briefs(s, {"t1"}), 0);
  EXPECT_EQ(storage::unseen_meeting_briefs(s, both), 1);
  // Seen already: no change, the first sighting stays.
  EXPECT_FALSE(storage::mark_meeting_brief_seen(s, "t1", kT0 + kHour));
  EXPECT_FALSE(storage::mark_meeting_brief_seen_by_chat(s, "chat-1", kT0 + kHour));
  EXPECT_EQ(seen_at("t1"), std::to_string(kT0 + kMinute));

  // Written again without a chat: unseen again, the chat kept.
  storage::save_meeting_brief(s, "t1", "Your call with Ada, updated", std::nullopt, kT0 + kDay);
  EXPECT_EQ(storage::unseen_meeting_briefs(s, {"t1"}), 1);
  auto kept = storage::meeting_brief_kept(s, "t1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->task_id, "t1");
  EXPECT_EQ(kept->message, "Your call with Ada, updated");
  EXPECT_EQ(kept->chat_id, "chat-1");
  EXPECT_EQ(kept->created_at, kT0 + kDay);
  EXPECT_EQ(kept->seen_at, std::nullopt);
  // A new chat replaces the old one.
  storage::save_meeting_brief(s, "t1", "m", "chat-2", kT0 + kDay);
  EXPECT_EQ(storage::meeting_brief_kept(s, "t1")->chat_id, "chat-2");

  EXPECT_TRUE(storage::mark_meeting_brief_seen_by_chat(s, "chat-2", kT0 + 2 * kDay));
  EXPECT_EQ(storage::meeting_brief_kept(s, "t1")->seen_at, kT0 + 2 * kDay);

  storage::delete_meeting_brief(s, "t2");
  EXPECT_FALSE(storage::meeting_brief_kept(s, "t2"));
  EXPECT_EQ(storage::meeting_brief_kept(s, "t2"), std::nullopt);
  EXPECT_EQ(storage::unseen_meeting_briefs(s, {}), 0);
}

TEST_F(Research, MessagesContainingMatchLiterallyInsideTheWindow) {
  auto dm = thread("Slack", "Ada Lovelace");
  put(dm, out("book me at calendly.com/me/30min", kT0));
  put(dm, in("Ada", "100% sure", kT0 + 1));
  put(dm, in("Ada", "1000 sure", kT0 + 2));
  put(dm, in("Ada", "file_name.txt", kT0 + 3));
  put(dm, in("Ada", "fileXname.txt", kT0 + 4));
  put(dm, in("Ada", "C:\\temp", kT0 + 5));
  put(dm, in("Ada", "see CALENDLY.COM/ME", kT0 + 6));

  struct Case {
    const char* text;
    int64_t from, to;
    std::vector<int64_t> times;  // newest first
  } cases[] = {
      {"calendly.com/", kT0, kT0 + 10, {kT0 + 6, kT0}},  // ASCII letters in any case
      {"calendly.com/", kT0, kT0, {kT0}},                // from = to: that millisecond only
      {"calendly.com/", kT0 + 1, kT0 + 5, {}},
      {"100%", kT0, kT0 + 10, {kT0 + 1}},
      {"file_name", kT0, kT0 + 10, {kT0 + 3}},
      {"C:\\t", kT0, kT0 + 10, {kT0 + 5}},
      {"%", kT0, kT0 + 10, {kT0 + 1}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    for (const auto& l : storage::messages_containing(s, c.text, c.from, c.to, 20)) got.push_back(l.ts_utc);
    EXPECT_EQ(got, c.times) << c.text << " " << c.from - kT0 << ".." << c.to - kT0;
  }
  auto lines = storage::messages_containing(s, "30min", kT0, kT0, 20);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].conversation_id, dm);
  EXPECT_EQ(lines[0].app_name, "Slack");
  EXPECT_EQ(lines[0].title, "Ada Lovelace");
  EXPECT_EQ(lines[0].direction, "outgoing");
  EXPECT_EQ(lines[0].sender, std::nullopt);
  EXPECT_EQ(storage::messages_containing(s, "sure", kT0, kT0 + 10, 1).size(), 1u);
}

TEST_F(Research, DirectMessagePagesAreFoundOldestFirst) {
  struct Page {
    const char* content;
    int64_t ts;
    bool dm;
  } pages[] = {
      {"URL: https://x.com/messages/123-456\nhello", kT0 + 3, true},
      {"URL: https://www.linkedin.com/messaging/thread/2-abc/\nhi", kT0 + 1, true},
      {"URL: https://twitter.com/i/chat/99\nyo", kT0 + 2, true},
      {"Chat\nURL: https://x.com/i/chat/5", kT0 + 7, false},  // the capture must begin with its address
      {"URL: https://x.com/ada/status/1\nsee x.com/messages", kT0 + 4, false},  // only mentions the page
      {"URL: https://www.linkedin.com/in/ada\nprofile", kT0 + 5, false},
      {"no address x.com/messages", kT0 + 6, false},
      {"URL: https://x.com/messages/old\nold", kT0 - kDay, false},  // before `since`
      {"URL: https://x.com/messages/now\nnow", kT0, true},           // at `since`
  };
  std::vector<std::pair<int64_t, int64_t>> want;  // (ts, id)
  for (const auto& p : pages) {
    int64_t id = add_at(p.ts, "Chromium", p.content);
    if (p.dm) want.emplace_back(p.ts, id);
  }
  std::sort(want.begin(), want.end());
  std::vector<int64_t> ids;
  for (const auto& w : want) ids.push_back(w.second);
  EXPECT_EQ(storage::dm_page_event_ids(s, kT0), ids);
  EXPECT_TRUE(storage::dm_page_event_ids(s, kT0 + 8).empty());
}

TEST_F(Research, TheLoopDescriptionIsRewritten) {
  exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                   "updated_at) VALUES ('t1', 'old', 'Slack', 's', 'high', {0}, {0})",
                   kT0));
  storage::set_task_description(s, "t1", "Call with Ada 100%");
  storage::set_task_description(s, "missing", "nothing happens");
  EXPECT_EQ(one("SELECT description FROM tasks WHERE id = 't1'"), "Call with Ada 100%");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 1);
}

TEST_F(Research, TitledConversationsStopAtTwoThousand) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 2'005; ++i)
    sql += fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                       "last_message_at) VALUES ('c{0}', 'Slack', 'k{0}', 'Ada Lovelace', 1, 1, {1});",
                       i, kT0 + i);
  exec(sql + "COMMIT;");
  auto got = storage::conversations_titled(s, "Ada Lovelace");
  ASSERT_EQ(got.size(), 2'000u);
  EXPECT_EQ(got.front().id, "c2004");
  EXPECT_FALSE(got.front().is_group);  // never stored: not a group
}

}  // namespace
