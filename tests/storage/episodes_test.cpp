// The episode store on a real database: episode reads and their edge
// cases, the queue of sessions waiting for an episode, workstreams and
// their detail, and summaries with the day groups that wait for one.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/edges/edges.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/sessions/sessions.h"

namespace {

using namespace storage_test;

class Episodes : public EventStore {
 protected:
  Episodes() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string episode(int64_t start, int64_t end, const std::string& activity = "work",
                      std::optional<std::string> summary = "Shipped the fix",
                      std::vector<std::string> apps = {"Cursor", "Safari"}) {
    return storage::insert_episode(s, {start, end, "Debugging the wallet contract", activity, std::nullopt,
                                       std::move(apps), std::move(summary), std::nullopt}).value();
  }
  std::vector<std::string> ids(const std::vector<storage::Episode>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }
  std::string ended_session(std::string_view app, std::string_view kind, int64_t start, int64_t end) {
    auto id = storage::open_session(s, app, kind, start).value_or("");
    storage::close_session(s, id, end);
    return id;
  }
};

TEST_F(Episodes, ReadsKeepOddRowsAndCountWholeMinutes) {
  auto a = episode(kT0, kT0 + 150'000);
  auto b = episode(kT0 + kHour, kT0 + kHour - kMinute, "meeting", std::nullopt, {});
  exec("UPDATE episodes SET apps = '{\"not\": \"a list\"}' WHERE id = '" + a + "'");
  auto list = storage::newest_episodes(s, 10);
  ASSERT_EQ(ids(list), (std::vector<std::string>{b, a}));
  EXPECT_EQ(list[0].duration_minutes, 0);  // ends before it starts
  EXPECT_EQ(list[1].duration_minutes, 2);
  auto short_of_two = episode(kT0 + 2 * kHour, kT0 + 2 * kHour + 119'999);
  EXPECT_EQ(storage::newest_episodes(s, 1).at(0).id, short_of_two);
  EXPECT_EQ(storage::newest_episodes(s, 1).at(0).duration_minutes, 1);
  exec("DELETE FROM episodes WHERE id = '" + short_of_two + "'");
  EXPECT_TRUE(list[1].apps.empty());
  EXPECT_EQ(storage::episode_json(list[0]).dump(),
            fmt::format(R"({{"id":"{}","started_at":{},"ended_at":{},"duration_minutes":0,"title":"Debugging the )"
                        R"(wallet contract","activity":"meeting","subject":null,"apps":[],"summary":null,)"
                        R"("meeting_id":null}})",
                        b, kT0 + kHour, kT0 + kHour - kMinute));
  EXPECT_EQ(one("SELECT apps || '|' || created_at FROM episodes WHERE id = '" + b + "'"), "[]|" + std::to_string(kT0));

  auto e = storage::episode_for_export(s, a);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title + "|" + e->activity + "|" + e->summary.value_or("-"),
            "Debugging the wallet contract|work|Shipped the fix");
  EXPECT_FALSE(storage::episode_for_export(s, "nope"));
}

TEST_F(Episodes, BetweenIsHalfOpenAndKeepsTheNewestFiveHundred) {
  for (int i = 0; i < 502; ++i) episode(kT0 + i * 1000, kT0 + i * 1000 + 500);
  auto in = storage::episodes_between(s, kT0, kT0 + 502 * 1000);
  ASSERT_EQ(in.size(), 500u);
  EXPECT_EQ(in.front().started_at, kT0 + 501 * 1000);
  EXPECT_EQ(in.back().started_at, kT0 + 2 * 1000);
  EXPECT_EQ(storage::episodes_between(s, kT0 + 1000, kT0 + 3000).size(), 2u);  // 1000 and 2000, not 3000
}

TEST_F(Episodes, AFailedReadStopsWithItsMessage) {
  exec("DROP TABLE episodes");
  try {
    storage::newest_episodes(s, 5);
    FAIL() << "no error";
  } catch (const storage::StorageError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("failed to prepare episodes query: ")) << e.what();
  }
  EXPECT_FALSE(storage::insert_episode(s, {}));
  EXPECT_TRUE(storage::episode_texts(s).empty());
}

TEST_F(Episodes, FilteredListsComeNewestFirst) {
  auto old_work = episode(kT0 - 3 * kDay, kT0 - 3 * kDay + kHour);
  auto leisure = episode(kT0 - 2 * kDay, kT0 - 2 * kDay + kHour, "leisure");
  auto no_summary = episode(kT0 - kDay - kHour, kT0 - kDay, "work", std::nullopt);
  auto digested = episode(kT0 - kDay, kT0 - kDay + kHour, "meeting");
  auto comms = episode(kT0 - kHour, kT0 - 10 * kMinute, "comms");
  auto filed = episode(kT0 - 30 * kMinute, kT0 - 20 * kMinute);
  auto stale = episode(kT0 - 32 * kDay, kT0 - 31 * kDay);
  exec("INSERT INTO world_digested (source_kind, source_id, at) VALUES ('episode', '" + digested + "', 0)");
  exec("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, first_seen_at, "
       "last_seen_at) VALUES ('workstream', 'w1', 'episode', '" + filed + "', 'contains', 1, 0, 0)");

  EXPECT_EQ(ids(storage::undigested_episodes(s, 10)), (std::vector<std::string>{filed, comms, old_work, stale}));
  EXPECT_EQ(ids(storage::undigested_episodes(s, 1)), (std::vector<std::string>{filed}));
  // The oldest ones are taken first, yet the list is newest first.
  EXPECT_EQ(ids(storage::episodes_without_workstream(s, 10)),
            (std::vector<std::string>{digested, no_summary, old_work}));
  EXPECT_EQ(ids(storage::episodes_without_workstream(s, 2)), (std::vector<std::string>{no_summary, old_work}));
  EXPECT_TRUE(storage::episodes_with_ids(storage::newest_episodes(s, 10), {}).empty());
  EXPECT_EQ(ids(storage::episodes_with_ids(storage::newest_episodes(s, 10), {"gone", leisure})),
            (std::vector<std::string>{leisure}));

  auto texts = storage::episode_texts(s);
  ASSERT_EQ(texts.size(), 7u);
  for (const auto& [id, text] : texts)
    if (id == no_summary) { EXPECT_EQ(text, "Debugging the wallet contract  "); }
}

TEST_F(Episodes, SessionsWaitUntilAttachedOrDiscarded) {
  auto a = ended_session("Cursor", "coding", kT0 - 2 * kHour, kT0 - kHour);
  auto b = ended_session("Mail", "other", kT0 - 90 * kMinute, kT0 - 1000);  // ended a second ago
  auto open = storage::open_session(s, "Notes", "writing", kT0 - kHour).value_or("");
  auto early = ended_session("Zoom", "other", kT0 - 10 * kDay, kT0 - 10 * kDay + kHour);
  auto waiting = storage::sessions_awaiting_episode(s, kT0 - kMinute, kT0 - kDay, 10);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].id + "|" + waiting[0].source_app + "|" + std::to_string(waiting[0].ended_at),
            a + "|Cursor|" + std::to_string(kT0 - kHour));
  EXPECT_EQ(storage::sessions_awaiting_episode_count(s, kT0 - kDay), 2);  // a and b; not the open one
  storage::attach_sessions_to_episode(s, {a, b}, std::nullopt);
  EXPECT_EQ(one("SELECT group_concat(coalesce(episode_id, '-'), ' ') FROM (SELECT * FROM sessions ORDER BY "
                "started_at)"),
            "- discarded discarded -");
  EXPECT_EQ(storage::sessions_awaiting_episode_count(s, kT0 - kDay), 0);
  storage::attach_sessions_to_episode(s, {early}, "ep-1");
  EXPECT_EQ(one("SELECT episode_id FROM sessions WHERE id = '" + early + "'"), "ep-1");
  (void)open;
}

TEST_F(Episodes, AFailedAttachLeavesEverySessionWaiting) {
  auto a = ended_session("Cursor", "coding", kT0 - 2 * kHour, kT0 - kHour);
  auto b = ended_session("Mail", "other", kT0 - 90 * kMinute, kT0 - kMinute);
  // The second session's update is refused, after the first one's ran.
  exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE OF episode_id ON sessions WHEN NEW.id = '{}' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   b));
  auto r = storage::attach_sessions_to_episode(s, {a, b}, "ep-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to attach sessions to their episode");
  EXPECT_EQ(storage::sessions_awaiting_episode_count(s, kT0 - kDay), 2);
  exec("DROP TRIGGER refuse");
  EXPECT_TRUE(storage::attach_sessions_to_episode(s, {a, b}, "ep-1"));
  EXPECT_EQ(storage::sessions_awaiting_episode_count(s, kT0 - kDay), 0);
}

TEST_F(Episodes, EpisodeTurnsFollowSessionStartThenTurnOrder) {
  auto later = storage::open_session(s, "Quillet", "chat", kT0).value_or("");
  auto earlier = storage::open_session(s, "Nimbo Voice", "voice", kT0 - kHour).value_or("");
  storage::insert_session_turn(s, later, "user", "second session");
  storage::insert_session_turn(s, earlier, "user", "first question");
  storage::insert_session_turn(s, earlier, "nimbo", "first answer");
  storage::set_last_answer_sources(s, earlier, {{3, "Mail", std::nullopt, kT0, std::nullopt}});
  storage::attach_sessions_to_episode(s, {later, earlier}, "ep-9");
  auto turns = storage::get_episode_turns(s, "ep-9");
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].text + "|" + turns[1].text + "|" + turns[2].text, "first question|first answer|second session");
  ASSERT_EQ(turns[1].sources.size(), 1u);
  EXPECT_EQ(turns[1].sources[0].app, "Mail");
  EXPECT_TRUE(storage::get_episode_turns(s, "ep-none").empty());
}

TEST_F(Episodes, EpisodesOfAMeetingOnTheHeldConnection) {
  storage::insert_episode(s, {kT0 + kHour, kT0 + 2 * kHour, "Design review", "meeting", std::nullopt, {}, std::nullopt,
                              "note-1"}).value();
  storage::insert_episode(s, {kT0, kT0 + kHour, "Kick-off", "meeting", std::nullopt, {}, std::nullopt, "note-1"}).value();
  episode(kT0, kT0 + 1);
  auto guard = db_lock::lock(s.db());
  auto lines = storage::held::episodes_of_meeting(guard.conn(), "note-1");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].first + "|" + (*lines)[1].first, "Kick-off|Design review");
}

// ---- Workstreams ----

TEST_F(Episodes, WorkstreamsAreFoundByTitleOrMadeTrimmed) {
  auto wallet = storage::find_or_create_workstream(s, "Wallet Contract", kT0);
  EXPECT_EQ(storage::find_or_create_workstream(s, "wallet contract", kT0 + 1), wallet);
  EXPECT_EQ(storage::find_or_create_workstream(s, "the wallet contract", kT0 + 1), wallet);  // shared words
  auto fresh = storage::find_or_create_workstream(s, "  Hiring plan ", kT0 + 2);
  EXPECT_NE(fresh, wallet);
  EXPECT_EQ(one("SELECT title || '|' || status || '|' || first_seen_at || '|' || last_seen_at || '|' || minutes FROM "
                "workstreams WHERE id = '" + fresh + "'"),
            fmt::format("Hiring plan|active|{0}|{0}|0", kT0 + 2));
  auto list = storage::list_workstreams(s);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, fresh);
  EXPECT_EQ(storage::workstream_json(list[1]).dump(),
            fmt::format(R"({{"id":"{}","title":"Wallet Contract","status":"active","summary":null,)"
                        R"("first_seen_at":{},"last_seen_at":{},"minutes":0}})",
                        wallet, kT0, kT0));
}

TEST_F(Episodes, TouchingAndAgeing) {
  auto w = storage::find_or_create_workstream(s, "Wallet", kT0);
  auto idle = storage::find_or_create_workstream(s, "Quarterly report", kT0 - 20 * kDay);
  auto asleep = storage::find_or_create_workstream(s, "Garden", kT0 - 30 * kDay);
  exec("UPDATE workstreams SET status = 'dormant' WHERE id = '" + asleep + "'");
  storage::touch_workstream(s, w, kT0 - kHour, 30);  // older: the time stays
  storage::touch_workstream(s, w, kT0 + kHour, -5);  // negative minutes add nothing
  EXPECT_EQ(one("SELECT last_seen_at || '|' || minutes FROM workstreams WHERE id = '" + w + "'"),
            fmt::format("{}|30", kT0 + kHour));
  EXPECT_EQ(storage::age_workstreams(s, kT0 - 14 * kDay), 1);  // the dormant one is not counted again
  EXPECT_EQ(one("SELECT status FROM workstreams WHERE id = '" + idle + "'"), "dormant");
  storage::touch_workstream(s, asleep, kT0, 5);
  EXPECT_EQ(one("SELECT status || '|' || minutes FROM workstreams WHERE id = '" + asleep + "'"), "active|5");
}

TEST_F(Episodes, DetailLabelsTheFarEndOfEachEdge) {
  auto w = storage::find_or_create_workstream(s, "Wallet", kT0);
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Anna Berg', 'person', 0)");
  exec("INSERT INTO meeting_notes (id, service, title, started_at) VALUES ('m1', 'Zoom', NULL, 0), "
       "('m2', 'Google Meet', 'Design review', 0)");
  storage::NewTask open_loop;
  open_loop.description = "Send the audit report";
  auto kept = storage::insert_task_at(s, open_loop);
  storage::NewTask gone_loop;
  gone_loop.description = "Old thing";
  auto dismissed = storage::insert_task_at(s, gone_loop);
  exec("UPDATE tasks SET status = 'dismissed' WHERE id = '" + dismissed.id + "'");

  auto edge = [&](std::string sk, std::string si, std::string dk, std::string di, double strength) {
    return storage::MemoryEdge{sk, si, dk, di, "rel", strength, 2, kT0};
  };
  std::vector<storage::MemoryEdge> edges = {
      edge("person", "p1", "workstream", w, 0.9),  // the workstream as destination
      edge("workstream", w, "task", kept.id, 0.8),
      edge("workstream", w, "task", dismissed.id, 0.7),
      edge("workstream", w, "meeting", "m1", 0.6),
      edge("workstream", w, "meeting", "m2", 0.5),
      edge("workstream", w, "meeting", "m-gone", 0.5),
      edge("workstream", w, "episode", "e1", 0.4),
      edge("workstream", w, "episode", "e2", 0.4),
      edge("workstream", w, "entity", "x|y", 0.3),
  };
  auto stream = storage::list_workstreams(s).front();
  auto d = storage::workstream_detail_from_edges(s, stream, edges);
  EXPECT_EQ(storage::workstream_detail_json(d).dump(),
            fmt::format(R"({{"stream":{},"people":[{{"id":"p1","label":"Anna Berg","strength":0.9,"reinforced":2,)"
                        R"("last_seen_at":{t}}}],"meetings":[{{"id":"m1","label":"Zoom","strength":0.6,"reinforced":2,)"
                        R"("last_seen_at":{t}}},{{"id":"m2","label":"Design review","strength":0.5,"reinforced":2,)"
                        R"("last_seen_at":{t}}},{{"id":"m-gone","label":"m-gone","strength":0.5,"reinforced":2,)"
                        R"("last_seen_at":{t}}}],"tasks":[{{"id":"{k}","label":"Send the audit report",)"
                        R"("strength":0.8,"reinforced":2,"last_seen_at":{t}}},{{"id":"{g}","label":"{g}",)"
                        R"("strength":0.7,"reinforced":2,"last_seen_at":{t}}}],"episodes":2}})",
                        storage::workstream_json(stream).dump(), fmt::arg("t", kT0), fmt::arg("k", kept.id),
                        fmt::arg("g", dismissed.id)));
  EXPECT_FALSE(storage::workstream_detail(s, "no such workstream", kT0));
  auto found = storage::workstream_detail(s, w, kT0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->stream.id, w);
}

TEST_F(Episodes, MemoryItemTitles) {
  exec("INSERT INTO meeting_notes (id, service, title, started_at) VALUES ('m1', 'Zoom', '', 0)");
  auto w = storage::find_or_create_workstream(s, "Wallet", kT0);
  auto guard = db_lock::lock(s.db());
  struct Case {
    const char* kind;
    std::string id, title;
  } cases[] = {{"meeting", "m1", "Zoom"}, {"workstream", w, "Wallet"}, {"entity", "Acme|company", "Acme|company"},
               {"person", "nobody", "nobody"}};
  for (const auto& c : cases) EXPECT_EQ(storage::held::memory_item_title(guard.conn(), c.kind, c.id), c.title) << c.kind;
}

// ---- Summaries ----

TEST_F(Episodes, RewritingASummaryKeepsItsRowAndAsksForANewVector) {
  storage::NewSummary first{"day", "2023-11-14|coding", "Cursor", "Wallet - Cursor", "First text of the day summary.",
                            kT0, kT0 + kHour, 6};
  auto id = storage::record_summary(s, first);
  ASSERT_GT(id, 0);
  storage::mark_summaries_embedded(s, {id, 999}, kT0 + 5);
  EXPECT_TRUE(storage::summaries_needing_embedding(s, 10).empty());
  auto second = first;
  second.title = "Another title";
  second.app_name = std::nullopt;
  second.text = "A longer rewritten summary of that day.";
  second.ended_at = kT0 + 2 * kHour;
  second.event_count = 9;
  clock.advance_ms(10);
  EXPECT_EQ(storage::record_summary(s, second), id);
  EXPECT_EQ(one("SELECT app_name || '|' || title || '|' || text || '|' || started_at || '|' || ended_at || '|' || "
                "event_count || '|' || created_at || '|' || coalesce(embedded_at, 'NULL') FROM summaries"),
            fmt::format("Cursor|Wallet - Cursor|A longer rewritten summary of that day.|{}|{}|9|{}|NULL", kT0,
                        kT0 + 2 * kHour, kT0 + 10));
  auto stored = storage::summary_by_id(s, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind + "|" + stored->app_name.value_or("-"), "day|Cursor");
  EXPECT_FALSE(storage::summary_by_id(s, id + 1));
}

TEST_F(Episodes, ShortOrAlreadyReadSummariesAreNotOffered) {
  auto add = [&](const std::string& ref, const std::string& text) {
    return storage::record_summary(s, {"day", ref, std::nullopt, std::nullopt, text, kT0, kT0, 0});
  };
  add("short", std::string(20, ' ') + "abc");
  auto a = add("a", "A summary long enough to be embedded.");
  auto b = add("b", "Another summary long enough to be read.");
  auto c = add("c", "A third summary long enough to be read.");
  auto pairs = storage::summaries_needing_embedding(s, 10);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, a);
  exec(fmt::format("INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, first_seen_at, "
                   "last_seen_at) VALUES ('Ann', 'Acme', 'works at', 'summary', '{}', 0, 0)",
                   b));
  exec(fmt::format("INSERT INTO edge_scanned (value) VALUES ({})", a));
  auto unread = storage::summaries_needing_edges(s, 10);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].first, c);
}

TEST_F(Episodes, DayGroupsWaitThreeDaysAndGoBusiestFirst) {
  const int64_t now = 1'700'265'600'000;  // 2023-11-18 00:00 UTC
  clock.set_now_ms(now);
  const int64_t settle = 259'200'000;
  // Two kinds on 2023-11-14; writing produced two loops, coding none.
  ended_session("Cursor", "coding", now - 4 * kDay, now - 4 * kDay + kHour);
  ended_session("Cursor", "coding", now - 4 * kDay + 2 * kHour, now - 4 * kDay + 3 * kHour);
  ended_session("Notes", "writing", now - 4 * kDay + 4 * kHour, now - 4 * kDay + 5 * kHour);
  for (int i = 0; i < 2; ++i)
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at) VALUES ('t{0}', 'loop', 'Notes', '', 'high', {1}, {1})",
                     i, now - 4 * kDay + 4 * kHour + i));
  auto groups = storage::session_days_needing_summary(s, settle, 1);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}", groups[0].day, groups[0].kind, groups[0].source_app,
                        groups[0].started_at, groups[0].ended_at, groups[0].sessions, groups[0].produced),
            fmt::format("2023-11-14|writing|Notes|{}|{}|1|2", now - 4 * kDay + 4 * kHour, now - 4 * kDay + 5 * kHour));
  storage::record_summary(s, {"day", "2023-11-14|writing", "Notes", std::nullopt, "", 0, 0, 0});
  groups = storage::session_days_needing_summary(s, settle, 5);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].kind + "|" + std::to_string(groups[0].sessions), "coding|2");

  // 71 hours old is not settled; 73 hours is.
  ended_session("Figma", "design", now - 80 * kHour, now - 71 * kHour);
  EXPECT_EQ(storage::session_days_needing_summary(s, settle, 5).size(), 1u);
  clock.set_now_ms(now + 2 * kHour);
  EXPECT_EQ(storage::session_days_needing_summary(s, settle, 5).size(), 2u);
  // An open session is in no group.
  storage::open_session(s, "Xcode", "coding", now - 10 * kDay);
  EXPECT_EQ(storage::session_days_needing_summary(s, settle, 5).size(), 2u);
}

}  // namespace
