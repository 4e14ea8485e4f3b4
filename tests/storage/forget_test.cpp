// Forgetting on a real database: after a person, an entity or a meeting is
// forgotten nothing outside the kept groups still holds their name or id;
// a preview and an apply show the same groups; the user is never forgotten;
// a row the manifest did not list undoes everything; and the branches for
// stretches of activity, procedures and workstreams.
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/log.h"
#include "canary_sweep.h"
#include "people_fixture.h"
#include "storage/forget/forget.h"
#include "storage/world/world.h"

namespace {

using people_test::kNow;

constexpr int64_t kDay = 86'400'000;

class Forget : public people_test::PeopleStoreTest {
 protected:
  Forget() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  Result<storage::ForgetManifest> forget(const std::string& kind, const std::string& id, bool apply,
                                         std::vector<std::string> self_names = {}) {
    return storage::forget(s, kind, id, apply, self_names, kNow);
  }
  static const storage::ForgetSection* group(const std::vector<storage::ForgetSection>& groups,
                                             const std::string& label) {
    for (const auto& g : groups)
      if (g.label == label) return &g;
    return nullptr;
  }
  static std::string shape(const storage::ForgetManifest& m) {
    auto j = storage::forget_manifest_json(m);
    j.erase("applied");
    return j.dump();
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }

  void conversation(const std::string& id, const std::string& title) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at) VALUES ('{}', 'WhatsApp', '{}', '{}', 1, 1, 1)",
                     id, id, title));
  }
  void message(const std::string& conversation_id, const std::string& person_id, const std::string& sender,
               const std::string& text) {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, person_id) "
                     "VALUES ('{}', '{}', 'incoming', '{}', lower(hex(randomblob(8))), {}, {})",
                     conversation_id, sender, text, kNow, person_id.empty() ? "NULL" : "'" + person_id + "'"));
  }
  void entity(const std::string& name, const std::string& kind, const std::string& extra = "") {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, updated_at) VALUES ('{}', '{}', 'about {}', {})",
                     name, kind, name, kNow));
    if (!extra.empty()) exec(fmt::format("UPDATE world_entities SET {} WHERE name = '{}' AND kind = '{}'", extra, name, kind));
  }
  void memory_edge(const std::string& sk, const std::string& si, const std::string& dk, const std::string& di) {
    exec(fmt::format("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, "
                     "first_seen_at, last_seen_at) VALUES ('{}', '{}', '{}', '{}', 'rel', {}, {}, {})",
                     sk, si, dk, di, 3 * kDay, kNow, kNow));
  }
  void statement(const std::string& subject, const std::string& object, const std::string& source_kind = "summary",
                 const std::string& source_id = "1") {
    exec(fmt::format("INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, first_seen_at, "
                     "last_seen_at) VALUES ('{}', '{}', 'works with', '{}', '{}', 1, 1)",
                     subject, object, source_kind, source_id));
  }
  void session_with_turn(const std::string& session, const std::string& person_id, const std::string& text) {
    exec(fmt::format("INSERT OR IGNORE INTO sessions (id, title, kind, source_app, started_at, status) "
                     "VALUES ('{}', 'Voice', 'voice', 'Quillet', 1, 'ended')",
                     session));
    exec(fmt::format("INSERT INTO session_turns (session_id, turn_index, speaker, text, person_id, created_at) "
                     "VALUES ('{}', 0, 'user', '{}', '{}', {})",
                     session, text, person_id, kNow));
  }
  void capture(const std::string& text) {
    exec(fmt::format("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
                     "VALUES ({}, 'WhatsApp', 'ax', '{}', lower(hex(randomblob(8))), 10)",
                     kNow, text));
  }

  // A person the memory knows a great deal about, under a name that holds
  // the canary "Canarywood".
  void everything_about_person(const std::string& id) {
    const std::string name = "Zed Canarywood";
    person(id, name);
    exec(fmt::format("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('{0}', 'WhatsApp', '{1}'), "
                     "('{0}', 'Slack', 'zed.canarywood')",
                     id, name));
    int64_t f = fact(id, "note", "Canarywood likes tea");
    exec(fmt::format("INSERT INTO person_fact_observations (fact_id, conversation_id, app_name, excerpt, seen_at) "
                     "VALUES ({}, 'c1', 'WhatsApp', 'Zed Canarywood: I like tea', {})",
                     f, kNow));
    exec(fmt::format("INSERT INTO person_fact_rejections (person_id, fact_type, value, rejected_at) "
                     "VALUES ('{}', 'employer', 'Canarywood Ltd', 1)",
                     id));
    exec(fmt::format("INSERT INTO person_cards (person_id, name, summary, built_at) VALUES ('{}', '{}', "
                     "'Zed Canarywood runs the bakery', 1)",
                     id, name));
    entity(name, "person", fmt::format("person_id = '{}', status = 'awaiting invoice'", id));
    entity("Zed", "person", fmt::format("person_id = '{}'", id));
    entity("Bakery Supplies", "org", fmt::format("learned_from = '{}'", id));
    exec(fmt::format("INSERT INTO world_entity_versions (name, kind, summary, status, reason, held_from, replaced_at) "
                     "VALUES ('{}', 'person', 'Zed Canarywood, old', 'late', 'observed', 1, 2)",
                     name));
    exec(fmt::format("INSERT INTO settled_statuses (name, status, settled_at, via) VALUES ('{}', 'invoice sent', 1, "
                     "'voice')",
                     name));
    memory_edge("person", id, "workstream", "w1");
    memory_edge("entity", name + "|person", "workstream", "w1");
    memory_edge("entity", name + "|person", "person", id);  // listed once, with the person's associations
    memory_edge("entity", "Zed|person", "entity", name + "|person");
    statement(name, "Bakery Supplies");
    statement("Zed", "Bakery Supplies");
    statement("ZED", name);
    conversation("c1", name);
    message("c1", id, name, "see you at the bakery");
    message("c1", id, name, "bring the invoice");
    conversation("c2", "Family");
    message("c2", id, name, "hello all");
    message("c2", "", name, "an unlinked one from Zed Canarywood");
    add("t-linked", "Pay the supplier", fmt::format("person_id = '{}'", id));
    add("t-contact", "Call back", fmt::format("contact = '{}'", name));
    session_with_turn("s1", id, "remind me about the bakery");
    exec(fmt::format("INSERT INTO world_events (ts, kind, commitment_id, person_id) VALUES (1, 'commitment_opened', "
                     "'t-linked', '{}')",
                     id));
    exec(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, participants) VALUES "
                     "('m1', 'Zoom', 'Bakery sync', {}, 'Rezi\r\n  zed canarywood \nAnna')",
                     kNow));
    exec(fmt::format("INSERT INTO portrait_traits (id, kind, statement, person_id, first_seen_at, last_seen_at, "
                     "updated_at) VALUES ('tr1', 'social', 'You relax around Zed Canarywood', '{}', 1, 1, 1)",
                     id));
    exec(fmt::format("INSERT INTO situations (person_id, summary, updated_at) VALUES ('{}', 'Zed Canarywood waits', 1)",
                     id));
    exec(fmt::format("INSERT INTO situation_runs (person_id, at, \"trigger\", story_chars) VALUES ('{}', 1, 'message', 10)",
                     id));
    exec(fmt::format("INSERT INTO situation_next (id, person, kind, text, created_at) VALUES ('n1', 'zed canarywood', "
                     "'reply', 'Tell Zed Canarywood yes', 1)"));
    exec(fmt::format("INSERT INTO briefing_items (briefed_at, channel, item_kind, item_key, person_id, score, reasons) "
                     "VALUES (1, 'brief', 'person', 'person:{0}', '{0}', 1.0, 'Zed Canarywood is waiting')",
                     id));
    exec(fmt::format("INSERT INTO person_identities (person_key, kind, value, source, seen_at) VALUES "
                     "('{}', 'email', 'zed@canarywood.example', 'gmail', 1), "
                     "('name:zed canarywood', 'phone', '+100', 'contacts', 1)",
                     id));
    exec("INSERT INTO person_research (key, name, summary, researched_at) VALUES "
         "('zed@canarywood.example', 'Zed C.', 'a baker', 1), ('name:zed canarywood', 'Zed Canarywood', 'x', 1)");
    // What stays: captures, summaries and mail that name them.
    capture("Zed Canarywood: see you at the bakery");
    exec("INSERT INTO summaries (kind, ref_id, text, started_at, ended_at, created_at) VALUES "
         "('day', 'd1', 'Talked with Zed Canarywood about the bakery invoice', 1, 2, 3)");
    exec("INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at) VALUES "
         "('mail1', 'Gmail', 'fyi', 'Zed Canarywood', 'invoice', 'from Zed Canarywood', 1)");
  }

  void everything_about_entity() {
    entity("Canarywood Mill", "org", "status = 'shipment late'");
    entity("Globex", "org");
    exec("INSERT INTO world_entity_versions (name, kind, summary, reason, held_from, replaced_at) VALUES "
         "('canarywood mill', 'org', 'Canarywood Mill, a supplier', 'observed', 1, 2)");
    exec("INSERT INTO settled_statuses (name, status, settled_at, via) VALUES ('Canarywood Mill', 'paid', 1, 'voice')");
    statement("Canarywood Mill", "Globex");
    statement("Globex", "CANARYWOOD MILL");
    memory_edge("workstream", "w1", "entity", "Canarywood Mill|org");
    add("t-mill", "Chase Canarywood Mill about the shipment");
    exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, created_at) VALUES "
                     "('ep1', {}, {}, 'Orders with Canarywood Mill', 'work', 1)",
                     kNow, kNow + 3'600'000));
  }

  void everything_about_meeting() {
    exec(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, transcript, summary, participants) "
                     "VALUES ('m-canary', 'Zoom', 'Canarywood sync', {}, 'Canarywood: hello', 'About Canarywood', "
                     "'Anna')",
                     kNow));
    exec("INSERT INTO helper_cards (id, note_id, kind, title, body, created_at) VALUES "
         "('card1', 'm-canary', 'answer', 'Canarywood facts', 'body', 1)");
    statement("Anna", "Globex", "meeting", "m-canary");
    exec("INSERT INTO world_digested (source_kind, source_id, at) VALUES ('meeting', 'm-canary', 1)");
    exec("INSERT INTO meeting_edges_scanned (note_id) VALUES ('m-canary')");
    memory_edge("workstream", "w1", "meeting", "m-canary");
    exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, meeting_id, created_at) VALUES "
                     "('ep-m', {}, {}, 'Canarywood sync call', 'meeting', 'm-canary', 1)",
                     kNow, kNow + 60'000));
  }

  std::vector<std::string> canary_holders(const std::set<std::string>& kept) {
    auto guard = db_lock::lock(s.db());
    return storage_test::canary_holders(guard.conn(), "canarywood", kept);
  }
  std::vector<std::string> id_holders(const std::string& id) {
    auto guard = db_lock::lock(s.db());
    return storage_test::id_holders(guard.conn(), id);
  }
};

TEST_F(Forget, NothingOutsideTheKeptGroupsHoldsWhatWasForgotten) {
  struct Case {
    const char* kind;
    const char* id;
    std::function<void()> seed;
    std::set<std::string> kept;
  };
  const std::set<std::string> always = {"messages", "conversations", "events", "summaries", "mail_items",
                                        "meeting_notes"};
  const Case cases[] = {
      {"person", "p-canary", [this] { everything_about_person("p-canary"); }, {"tasks"}},
      {"entity", "org:canarywood mill", [this] { everything_about_entity(); }, {"tasks", "episodes"}},
      {"meeting", "m-canary", [this] { everything_about_meeting(); }, {"episodes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    exec("DELETE FROM tasks; DELETE FROM episodes; DELETE FROM people; DELETE FROM world_entities; "
         "DELETE FROM meeting_notes;");
    c.seed();
    auto kept = always;
    kept.insert(c.kept.begin(), c.kept.end());
    ASSERT_FALSE(canary_holders(kept).empty());
    const bool person = std::string(c.kind) == "person";
    // Read before the forget, so the known-people cache holds the person.
    if (person) {
      EXPECT_FALSE(storage::list_people_you_know(s).empty());
      EXPECT_TRUE(storage::people_context_for(s, c.id));
    }
    auto applied = forget(c.kind, c.id, true);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(canary_holders(kept), std::vector<std::string>{});
    EXPECT_EQ(id_holders(c.id), std::vector<std::string>{});
    for (const auto& n : storage::memory_graph(s).nodes)
      if (n.kind != "task") {
        EXPECT_EQ(n.label.find("Canarywood"), std::string::npos) << n.id;
      }
    EXPECT_TRUE(storage::list_people_you_know(s).empty());
    if (person) { EXPECT_FALSE(storage::people_context_for(s, c.id)); }
    // Rows that only mention the thing are still there.
    EXPECT_GT(count("SELECT count(*) FROM events WHERE content LIKE '%canarywood%'") +
                  count("SELECT count(*) FROM episodes WHERE title LIKE '%canarywood%'"),
              0);
    if (std::string(c.kind) != "person") continue;
    // What the person's forget kept, unlinked.
    EXPECT_EQ(one("SELECT count(*) FROM messages WHERE person_id IS NULL"), "4");
    EXPECT_EQ(one("SELECT learned_from IS NULL FROM world_entities WHERE name = 'Bakery Supplies'"), "1");
    EXPECT_EQ(one("SELECT contact FROM tasks WHERE id = 't-contact'"), "Zed Canarywood");
  }
}

TEST_F(Forget, APreviewShowsWhatTheApplyDoes) {
  everything_about_person("p1");
  auto preview = forget("person", "p1", false);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_FALSE(preview->applied);
  EXPECT_EQ(count("SELECT count(*) FROM people"), 1);  // a preview writes nothing

  const auto& m = *preview;
  EXPECT_EQ(m.title, "Zed Canarywood");
  EXPECT_EQ(group(m.removes, "Also known as")->items,
            (std::vector<std::string>{"Slack: zed.canarywood", "WhatsApp: Zed Canarywood"}));
  EXPECT_EQ(group(m.removes, "Facts Nimbo holds about them")->items,
            (std::vector<std::string>{"note: Canarywood likes tea (tentative, seen 14 Nov)"}));
  EXPECT_EQ(group(m.removes, "Where those facts were seen")->items,
            (std::vector<std::string>{"WhatsApp: \u201cZed Canarywood: I like tea\u201d"}));
  EXPECT_EQ(group(m.removes, "Associations in memory")->total, 2);
  EXPECT_EQ(group(m.removes, "Associations of that entry")->total, 2);  // the edge to the person counts once
  EXPECT_EQ(group(m.removes, "Statements extracted about them")->total, 2);
  EXPECT_EQ(group(m.removes, "Statements about that entry")->items,
            (std::vector<std::string>{"Zed \u2192 works with \u2192 Bakery Supplies"}));
  EXPECT_EQ(group(m.removes, "Their entry in your world")->total, 2);
  EXPECT_EQ(group(m.removes, "Statuses you settled about them")->items,
            (std::vector<std::string>{"Zed Canarywood: invoice sent"}));
  EXPECT_EQ(group(m.removes, "Ways to reach them")->total, 2);
  EXPECT_EQ(group(m.removes, "What Nimbo looked up about them")->total, 2);
  const auto* messages = group(m.unlinks, "Messages: kept, no longer attributed to them");
  EXPECT_EQ(messages->items, (std::vector<std::string>{"WhatsApp, Zed Canarywood: 2 message(s)",
                                                       "WhatsApp, Family: 1 message(s)"}));
  EXPECT_EQ(messages->total, 3);
  EXPECT_EQ(group(m.unlinks, "Commitment events: kept, no longer attributed")->items,
            (std::vector<std::string>{"1 event(s)"}));
  EXPECT_EQ(group(m.stays, "Meetings they took part in (transcripts untouched)")->items,
            (std::vector<std::string>{"Bakery sync (14 Nov)"}));
  EXPECT_EQ(group(m.stays, "Tasks that name them as the contact")->items,
            (std::vector<std::string>{"Call back (open)"}));
  EXPECT_EQ(group(m.stays, "Kept and still searchable")->total, 1);

  vlog::Capture log;
  auto applied = forget("person", "p1", true);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(applied->applied);
  EXPECT_EQ(shape(*applied), shape(*preview));
  int64_t removed = 0, unlinked = 0;
  for (const auto& g : applied->removes) removed += g.total;
  for (const auto& g : applied->unlinks) unlinked += g.total;
  EXPECT_NE(log.text().find(fmt::format("[forget] person <14 bytes withheld>: {} row(s) removed, {} row(s) unlinked", removed,
                                        unlinked)),
            std::string::npos)
      << log.text();
  EXPECT_EQ(forget("person", "p1", false).error(), "Nimbo does not know that person.");
}

TEST_F(Forget, TheUserIsNeverForgotten) {
  person("p-me", "Jo Park");
  person("p-strasse", "Straße");
  struct Case {
    const char* id;
    std::vector<std::string> self;
    std::string error;  // empty: the preview goes ahead
  };
  const Case cases[] = {
      {"p-me", {"", "  jo PARK "}, "Jo Park is you. Nimbo will not forget you."},
      {"p-strasse", {"STRASSE"}, "Straße is you. Nimbo will not forget you."},
      {"p-me", {"", "  "}, ""},
      {"p-me", {"Jo"}, ""},
  };
  for (const auto& c : cases) {
    auto r = forget("person", c.id, false, c.self);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.id;
      continue;
    }
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(count("SELECT count(*) FROM people"), 2);
}

TEST_F(Forget, ARowTheManifestDidNotListUndoesEverything) {
  everything_about_person("p1");
  // Unlinking the loops adds a message: the messages step then finds four
  // where the manifest listed three.
  exec("CREATE TRIGGER late_message AFTER UPDATE ON tasks BEGIN "
       "INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, person_id) "
       "VALUES ('c1', 'incoming', 'late', 'late', 1, 'p1'); END");
  auto r = forget("person", "p1", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "messages: the manifest listed 3 row(s) but 4 matched -- nothing was changed");
  EXPECT_EQ(count("SELECT count(*) FROM session_turns WHERE person_id = 'p1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM tasks WHERE person_id = 'p1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE person_id = 'p1'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM people"), 1);
}

// A style learned only from their messages goes with its uses and
// evidence; another item loses just the rows taken from them and is
// worked out again from what is left.
TEST_F(Forget, WhatWasLearnedOnlyFromThemGoesAndOthersLoseTheirEvidence) {
  everything_about_person("p1");
  exec("INSERT INTO procedures (id, kind, title, support, days_seen, confidence, first_seen_at, last_seen_at, "
       "updated_at) VALUES ('pr1', 'style', 'Short replies', 2, 1, 'tentative', 1, 1, 1), "
       "('pr2', 'preference', 'Morning calls', 3, 3, 'confirmed', 1, 1, 1)");
  exec("INSERT INTO procedure_evidence (procedure_id, source_kind, source_id, person_id, excerpt, seen_at) VALUES "
       "('pr1', 'message', '1', 'p1', 'ok', 1), ('pr1', 'message', '2', 'p1', 'fine', 2), "
       "('pr2', 'message', '3', 'p1', 'call at 9', 3), ('pr2', 'episode', 'e1', NULL, 'Calls', 4), "
       "('pr2', 'episode', 'e2', NULL, 'Calls', 86400004)");
  exec("INSERT INTO procedure_uses (procedure_id, surface, used_at) VALUES ('pr1', 'ask', 1), ('pr2', 'ask', 1)");
  auto preview = forget("person", "p1", false);
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_NE(group(preview->removes, "How you work: learned only from this"), nullptr);
  auto r = forget("person", "p1", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("SELECT count(*) FROM procedures WHERE id = 'pr1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE procedure_id = 'pr1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence WHERE procedure_id = 'pr1'"), 0);
  EXPECT_EQ(one("SELECT support, days_seen, confidence, status FROM procedures WHERE id = 'pr2'"),
            "2|2|tentative|active");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence WHERE procedure_id = 'pr2'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE procedure_id = 'pr2'"), 1);
}

// An evidence row that goes between the preview's count and the delete
// makes the whole forget change nothing.
TEST_F(Forget, EvidenceGoneBehindItsBackRollsEverythingBack) {
  everything_about_person("p1");
  exec("INSERT INTO procedures (id, kind, title, first_seen_at, last_seen_at, updated_at) VALUES "
       "('pr2', 'preference', 'Morning calls', 1, 1, 1)");
  exec("INSERT INTO procedure_evidence (procedure_id, source_kind, source_id, person_id, excerpt, seen_at) VALUES "
       "('pr2', 'message', '3', 'p1', 'call at 9', 3), ('pr2', 'episode', 'e1', NULL, 'Calls', 4)");
  // Deleting their aliases, a step before, takes the listed evidence row.
  exec("CREATE TRIGGER gone BEFORE DELETE ON person_aliases BEGIN "
       "DELETE FROM procedure_evidence WHERE source_id = '3'; END");
  auto r = forget("person", "p1", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "procedure evidence: the manifest listed 1 row(s) but 0 matched -- nothing was changed");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM people"), 1);
}

TEST_F(Forget, GroupsShowTwelveLinesButCountThemAll) {
  person("p1", "Anna Berg");
  for (int i = 0; i < 30; ++i)
    exec(fmt::format("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('p1', 'App{:02}', 'Anna')", i));
  for (int i = 0; i < 5; ++i)
    exec("INSERT INTO world_events (ts, kind, commitment_id, person_id) VALUES (1, 'commitment_opened', 't', 'p1')");
  auto r = forget("person", "p1", true);
  ASSERT_TRUE(r) << r.error();
  const auto* aliases = group(r->removes, "Also known as");
  EXPECT_EQ(aliases->items.size(), 12u);
  EXPECT_EQ(aliases->total, 30);
  const auto* events = group(r->unlinks, "Commitment events: kept, no longer attributed");
  EXPECT_EQ(events->items, (std::vector<std::string>{"5 event(s)"}));
  EXPECT_EQ(events->total, 1);
  EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE person_id IS NULL"), 5);

  person("p2", "Bo");
  auto none = forget("person", "p2", false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(group(none->unlinks, "Commitment events: kept, no longer attributed")->items.empty());
  EXPECT_EQ(group(none->unlinks, "Commitment events: kept, no longer attributed")->total, 0);
}

TEST_F(Forget, AnEntityIsNamedAsKindColonNameAndMatchedLiterally) {
  EXPECT_EQ(forget("entity", "Atlas", false).error(), "an entity is named as kind:name");
  EXPECT_EQ(forget("entity", "project:Atlas", false).error(), "Nimbo does not know that.");
  EXPECT_EQ(forget("task", "t1", false).error(), "nothing called task can be forgotten");
  entity("Atlas: v2", "project");
  entity("50%_off", "thing");
  add("t1", "Buy 50%_off tickets");
  add("t2", "Buy 500 coffee tickets");  // "%" and "_" as wildcards would take this too
  add("t3", "Launch Atlas: v2");
  auto atlas = forget("entity", "project:atlas: v2", false);
  ASSERT_TRUE(atlas) << atlas.error();
  EXPECT_EQ(atlas->title, "atlas: v2");
  EXPECT_EQ(atlas->removes[0].items, (std::vector<std::string>{"Atlas: v2 (project): about Atlas: v2"}));
  EXPECT_EQ(group(atlas->stays, "Open tasks that mention it")->items, (std::vector<std::string>{"Launch Atlas: v2"}));
  auto sale = forget("entity", "thing:50%_off", true);
  ASSERT_TRUE(sale) << sale.error();
  EXPECT_EQ(group(sale->stays, "Open tasks that mention it")->items, (std::vector<std::string>{"Buy 50%_off tickets"}));
  EXPECT_EQ(count("SELECT count(*) FROM world_entities"), 1);
}

TEST_F(Forget, AStretchOfActivityKeepsItsCapturesAndSessions) {
  const int64_t start = kNow, end = kNow + 150'000;
  exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, summary, created_at) VALUES "
                   "('ep1', {}, {}, 'Bank statements', 'admin', '  ', 1)",
                   start, end));
  exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, status, episode_id) VALUES "
                   "('s1', 'Statements', 'browse', 'Firefox', {0}, 'ended', 'ep1'), "
                   "('s2', 'Other', 'browse', 'Firefox', {0}, 'ended', 'ep2')",
                   start));
  capture("statement page");
  exec("INSERT INTO world_digested (source_kind, source_id, at) VALUES ('episode', 'ep1', 1)");
  memory_edge("workstream", "w1", "episode", "ep1");
  statement("Anna", "Globex", "episode", "ep1");
  auto r = forget("episode", "ep1", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->removes[0].items, (std::vector<std::string>{"Bank statements (admin, 14 Nov, 2 min)"}));
  EXPECT_EQ(group(r->removes, "Digest record")->items,
            (std::vector<std::string>{"already folded into the world model"}));
  EXPECT_EQ(r->stays[0].items, (std::vector<std::string>{"1 capture(s) between 22:13 and 22:15"}));
  EXPECT_EQ(rows("SELECT id || '|' || episode_id FROM sessions ORDER BY id"),
            (std::vector<std::string>{"s1|forgotten", "s2|ep2"}));
  EXPECT_EQ(count("SELECT count(*) FROM events"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM memory_edges") + count("SELECT count(*) FROM entity_edges") +
                count("SELECT count(*) FROM world_digested") + count("SELECT count(*) FROM episodes"),
            0);
  EXPECT_EQ(forget("episode", "ep1", false).error(), "Nimbo does not have that stretch of activity.");
}

TEST_F(Forget, AProcedureAndAWorkstream) {
  exec("INSERT INTO procedures (id, kind, title, body, first_seen_at, last_seen_at, updated_at) "
       "VALUES ('pr1', 'style', 'Short replies', 'Keep replies under three lines', 1, 1, 1), "
       "('pr2', 'lesson', 'Never used', '', 1, 1, 1)");
  exec("INSERT INTO procedure_evidence (procedure_id, source_kind, source_id, excerpt, seen_at) VALUES "
       "('pr1', 'message', 'm1', 'ok, short', 1)");
  exec("INSERT INTO procedure_uses (procedure_id, surface, used_at) VALUES ('pr1', 'draft', 1), ('pr1', 'ask', 2)");
  auto p = forget("procedure", "pr1", true);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->removes[0].items, (std::vector<std::string>{"Short replies (style): Keep replies under three lines"}));
  EXPECT_EQ(p->removes[2].items, (std::vector<std::string>{"2 time(s)"}));
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses") + count("SELECT count(*) FROM procedure_evidence"), 0);
  auto never = forget("procedure", "pr2", false);
  ASSERT_TRUE(never);
  EXPECT_TRUE(never->removes[2].items.empty());
  EXPECT_EQ(forget("procedure", "nope", false).error(), "Nimbo has not learned that.");

  exec("INSERT INTO workstreams (id, title, status, summary, first_seen_at, last_seen_at, minutes) "
       "VALUES ('w1', 'Wallet', 'active', 'the wallet app', 1, 1, 90)");
  exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, created_at) VALUES "
                   "('ep1', {0}, {0}, 'Wallet work', 'work', 1)",
                   kNow));
  memory_edge("workstream", "w1", "episode", "ep1");
  memory_edge("me", "me", "workstream", "w1");
  auto w = forget("workstream", "w1", true);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->removes[0].items, (std::vector<std::string>{"Wallet (active, ~90 min): the wallet app"}));
  EXPECT_EQ(w->removes[1].total, 2);
  EXPECT_EQ(w->stays[0].items, (std::vector<std::string>{"Wallet work (14 Nov)"}));
  EXPECT_EQ(count("SELECT count(*) FROM memory_edges") + count("SELECT count(*) FROM workstreams"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM episodes"), 1);
}

}  // namespace
