// The world digest and its strict reading of the model's reply, the
// conversation digest job and the reconciliation pass, on a real store with
// a loopback model scripted per purpose.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat_fixture.h"
#include "core/log.h"
#include "jobs/world.h"
#include "loops/digest_world.h"
#include "storage/meetings/meetings.h"
#include "storage/remote_memory/remote_memory.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

constexpr int64_t kMin = 60'000;
constexpr int64_t kDay = 86'400'000;

class World : public jobs_test::ChatAppTest {
 protected:
  void SetUp() override {
    ChatAppTest::SetUp();
    sign_in_with_key();
  }
  void reply(const std::string& purpose, const std::string& content) {
    server.enqueue_for(purpose, Reply::json(200, chat_reply(content)));
  }
  void holds(bool yes, const std::string& quote = "") {
    reply("fact_attribution", nlohmann::json{{"holds", yes}, {"quote", quote}}.dump());
  }
  size_t asked(const std::string& purpose) {
    size_t n = 0;
    for (const auto& p : purposes()) n += p == purpose;
    return n;
  }
};

constexpr const char* kChat =
    "[Dana Reyes] Hi! I just joined Orbit Labs as CTO.\n"
    "[You] Welcome Dana. Project Falcon ships Friday.\n"
    "[Dana Reyes] my birthday is 14 March by the way";

TEST_F(World, DigestReadsTheReplyStrictlyAndChecksEveryAttribution) {
  nlohmann::json fact = {{"type", "employer"}, {"value", "Orbit Labs"}};
  nlohmann::json retired = {{"person", "Dana Reyes"}, {"type", "employer"}, {"value", "Orbit Labs"}};
  nlohmann::json date = {{"person", "Dana Reyes"}, {"kind", "Birthday"}, {"date", "03-14"},
                         {"quote", "my  birthday is 14 March"}};
  nlohmann::json r = {
      {"entities",
       {{{"name", "Ghost Corp"}, {"kind", "org"}, {"summary", "Only the known block names it"}},
        {{"name", "Dana Reyes"},
         {"kind", "person"},
         {"summary", "CTO at Orbit Labs"},
         {"status", "NULL"},
         {"status_kind", "Awaiting "},
         {"relation_to_user", " null "},
         {"facts",
          {{{"type", "role"}, {"value", "CTO"}},  // no word over three letters: never asked
           fact,
           {{"type", "birthday"}, {"value", "14 March"}},  // not a work fact: dropped with a line
           {{"type", "works_on"}, {"value", "Project Falcon"}},
           {{"type", "employer"}, {"value", "Orbit Labs Inc"}},
           {{"type", "role"}, {"value", "Orbit Labs lead"}},
           {{"type", "role"}, {"value", "Falcon owner"}},
           {{"type", "role"}, {"value", "Never read role"}}}}},
        {{"name", "Project Falcon"},
         {"kind", "project"},
         {"summary", "Ships on Friday"},
         {"status", "shipping"},
         {"status_kind", "waiting"},
         {"relation_to_user", "friend"},
         {"facts", {fact}}},
        {{"name", "Orbit Labs"}, {"kind", "Org"}, {"summary", "Dana's new company"}},
        {{"name", "Falcon"}, {"summary", "The thing that ships"}},
        {{"name", "Friday"}, {"kind", "place"}, {"summary", "Not a kind we keep"}},
        {{"name", "Welcome"}, {"kind", "thing"}, {"summary", "A fifth acceptable one"}},
        {{"name", "Hi"}, {"kind", "thing"}, {"summary", "A sixth acceptable one, never read"}}}},
      {"retired",
       {{{"person", "Dana Reyes"}, {"type", "relation"}, {"value", "Orbit Labs"}}, retired, retired, retired, retired,
        retired, retired, retired}},
      {"dates",
       {{{"person", "Dana Reyes"}, {"kind", "birthday"}, {"date", "03-14"}, {"quote", "born on the fourteenth"}},
        date, date, date, date}}};
  reply("world", r.dump());
  holds(false);  // Orbit Labs
  holds(true, "Project Falcon ships Friday.");
  holds(true, "I just joined Orbit Labs as CTO.");
  holds(true, "I just joined Orbit Labs as CTO.");
  holds(true, "Project Falcon ships Friday.");
  vlog::Capture cap;
  auto got = deliberation::digest_world("- Ghost Corp (org): a rival [no pending status]", kChat,
                                        timeref::Date{2025, 3, 14});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(user_text(0).substr(0, user_text(0).find("RECENT")),
            "KNOWN ENTITIES:\n- Ghost Corp (org): a rival [no pending status]\n\nLATEST MESSAGE DATE: 2025-03-14 "
            "(Friday)\n\n");

  std::vector<std::string> names;
  for (const auto& e : got->entities) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Dana Reyes", "Project Falcon", "Orbit Labs", "Falcon", "Welcome"}));
  const auto& dana = got->entities[0];
  EXPECT_EQ(dana.status, std::nullopt);
  EXPECT_EQ(dana.status_kind, "awaiting");
  EXPECT_EQ(dana.relation_to_user, std::nullopt);
  std::vector<std::string> facts;
  for (const auto& f : dana.facts) facts.push_back(f.kind + "=" + f.value);
  EXPECT_EQ(facts, (std::vector<std::string>{"works_on=Project Falcon", "employer=Orbit Labs Inc",
                                             "role=Orbit Labs lead"}));
  const auto& falcon = got->entities[1];
  EXPECT_EQ(falcon.status, "shipping");
  EXPECT_EQ(falcon.status_kind, std::nullopt);
  EXPECT_EQ(falcon.relation_to_user, std::nullopt);
  EXPECT_TRUE(falcon.facts.empty());
  EXPECT_EQ(got->entities[3].kind, "thing");
  EXPECT_EQ(asked("fact_attribution"), 5u);
  EXPECT_NE(cap.text().find("[world] dropped a fact of unmapped type birthday (value 14 March)"), std::string::npos);

  EXPECT_EQ(got->retired.size(), 6u);
  EXPECT_EQ(got->retired[0].kind, "employer");
  ASSERT_EQ(got->dates.size(), 3u);
  EXPECT_EQ(got->dates[0].kind, "birthday");
  EXPECT_EQ(got->dates[0].month, 3u);
  EXPECT_EQ(got->dates[0].day, 14u);
}

TEST_F(World, ChecksThatCannotBeMadeKeepTheAttribution) {
  reply("world", R"({"entities":[{"name":"Dana Reyes","kind":"person","summary":"CTO at Orbit Labs",
                     "relation_to_user":"colleague at Orbit","facts":[{"type":"employer","value":"Orbit Labs"}]}]})");
  server.enqueue_for("fact_attribution", Reply::json(500, "{}"));
  server.enqueue_for("fact_attribution", Reply::json(500, "{}"));
  auto got = deliberation::digest_world("(none yet)", kChat);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->entities.size(), 1u);
  EXPECT_EQ(got->entities[0].relation_to_user, "colleague at Orbit");
  EXPECT_EQ(got->entities[0].facts.size(), 1u);
  EXPECT_NE(user_text(0).find("LATEST MESSAGE DATE: unknown"), std::string::npos);

  reply("world", "{\"entities\": [");
  auto bad = deliberation::digest_world("(none yet)", kChat);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("world digest JSON unparseable: ")) << bad.error();
}

TEST(ClaimFor, GroundedValuesOnly) {
  EXPECT_EQ(deliberation::claim_for("we met at Orbit Labs", "employer", "Orbit Labs"),
            "this person works at Orbit Labs");
  EXPECT_EQ(deliberation::claim_for("my PM", "relation", "PM"), std::nullopt);
  EXPECT_EQ(deliberation::claim_for("my sister", "relation", "sister"), "this person is the user's sister");
  EXPECT_EQ(deliberation::claim_for("the BLUE team", "team", "blue team"), "this person's team is blue team");
}

TEST_F(World, ConversationDigestStoresEntitiesAndClampedDates) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p-dana', 'Dana Reyes', 'person', 0)");
  conversation("c1", "Dana Reyes");
  message("c1", "Dana Reyes", "incoming", "Orbit Labs launch is on Friday, can you review?", kNow - kMin);
  message("c1", "Dana Reyes", "incoming", "also my birthday is on the 31st", kNow - kMin + 1);
  reply("world", R"({"entities":[{"name":"Orbit Labs","kind":"org","summary":"Launching on Friday"}],
                     "dates":[{"person":"Dana Reyes","kind":"birthday","date":"13-31","quote":"my birthday is on the 31st"},
                              {"person":"Dana Reyes","kind":"anniversary","date":"02-32","quote":"my birthday is on the 31st"}]})");
  vlog::Capture cap;
  ASSERT_TRUE(jobs::digest_conversation_world(s, "c1"));
  // Nothing known: the model sees the empty block.
  EXPECT_TRUE(user_text(0).starts_with("KNOWN ENTITIES:\n(none yet)\n\nLATEST MESSAGE DATE: 2023-11-1")) << user_text(0);
  EXPECT_EQ(one("SELECT kind, summary, source_app FROM world_entities WHERE name = 'Orbit Labs'"),
            "org|Launching on Friday|Slack");
  EXPECT_NE(cap.text().find("[jobs] world: 1 entit(y/ies) revised"), std::string::npos) << cap.text();
  // Month 13 reads as December; day 32 is no day at all.
  EXPECT_NE(cap.text().find("[jobs] dates: Dana Reyes birthday 31 December"), std::string::npos) << cap.text();
  EXPECT_EQ(cap.text().find("anniversary"), std::string::npos);

  // A conversation that does not exist is no work.
  ASSERT_TRUE(jobs::digest_conversation_world(s, "nope"));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(WorldLines, MonthsTastesAndSightings) {
  EXPECT_EQ(jobs::month_name(0), "January");
  EXPECT_EQ(jobs::month_name(3), "March");
  EXPECT_EQ(jobs::month_name(13), "December");
  auto tastes = jobs::parse_tastes(R"( {"tastes": [
      {"name": " Hindi thrillers ", "summary": " Three in September. "},
      {"name": "", "summary": "no name"},
      {"name": "x", "summary": "  "},
      {"name": ")" + std::string(61, 'n') + R"(", "summary": "too long"},
      {"name": "a", "summary": "1"}, {"name": "b", "summary": "2"}, {"name": "c", "summary": "3"},
      {"name": "d", "summary": "4"}, {"name": "e", "summary": "5"}]} )");
  ASSERT_EQ(tastes.size(), 5u);
  EXPECT_EQ(tastes[0], (jobs::Taste{"Hindi thrillers", "Three in September."}));
  EXPECT_EQ(tastes[4].name, "d");
  EXPECT_TRUE(jobs::parse_tastes("not json").empty());
  EXPECT_TRUE(jobs::parse_tastes(R"({"taste": []})").empty());
  EXPECT_TRUE(jobs::entity_line({"Dune", "film", 1, kNow}).starts_with("- Dune (film) seen on 1 day, last "));
  EXPECT_TRUE(jobs::entity_line({"Dune", "film", 0, kNow}).starts_with("- Dune (film) seen on 0 days, last "));
  EXPECT_TRUE(jobs::entity_line({"Dune", "film", 2, kNow}).starts_with("- Dune (film) seen on 2 days, last "));
}

class Reconcile : public World {
 protected:
  void episode(const std::string& id, const std::string& apps, const char* meeting = nullptr) {
    exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, apps, summary, meeting_id, "
                     "created_at) VALUES ('{}', {}, {}, 'Falcon review', 'work', '{}', 'Went through the launch', "
                     "{}, 0)",
                     id, kNow - 60 * kMin, kNow - 30 * kMin, apps, meeting ? fmt::format("'{}'", meeting) : "NULL"));
  }
  void sighting(const std::string& subject, int days) {
    exec(fmt::format("INSERT INTO leisure_sightings (subject, context, seen_count, first_seen_at, last_seen_at) "
                     "VALUES ('{}', 'film', {}, 0, {})",
                     subject, days, kNow - kDay));
  }
};

TEST_F(Reconcile, EpisodesMeetingsAndWorkstreamEdges) {
  episode("e1", "[]", "m1");
  exec(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, summary) VALUES "
                   "('m1', 'Zoom', NULL, {}, 'Agreed the launch date')",
                   kNow - 60 * kMin));
  storage::set_meeting_participants(s, "m1", {"Ann Lee", "Bo Chen", "Cy Diaz"});
  for (const char* p : {"p3|Cy Diaz", "p1|Ann Lee", "p2|Bo Chen"}) {
    std::string v = p;
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', 'person', 0)",
                     v.substr(0, 2), v.substr(3)));
  }
  reply("world", R"({"entities":[{"name":"Falcon","kind":"project","summary":"The Falcon launch review"}]})");
  reply("world", R"({"entities":[]})");
  s.set_string_setting("record_leisure", "false");
  vlog::Capture cap;
  auto n = jobs::reconcile_world(s);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(purposes(), (std::vector<std::string>{"world", "world"}));
  EXPECT_EQ(user_text(0).substr(user_text(0).find("RECENT CONVERSATION:\n")),
            "RECENT CONVERSATION:\nACTIVITY: Falcon review [work]\nWHAT HAPPENED: Went through the launch\n");
  EXPECT_EQ(one("SELECT source_app FROM world_entities WHERE name = 'Falcon'"), "Screen");
  EXPECT_NE(user_text(1).find("MEETING: Zoom\nWITH: Ann Lee, Bo Chen, Cy Diaz\nWHAT WAS SAID AND DECIDED:\nAgreed "
                              "the launch date\n"),
            std::string::npos)
      << user_text(1);
  EXPECT_EQ(one("SELECT count(*) FROM world_digested"), "2");
  EXPECT_EQ(one("SELECT group_concat(src_id || '>' || dst_id, ' ') FROM (SELECT * FROM memory_edges WHERE relation "
                "= 'works with' ORDER BY src_id, dst_id)"),
            "p1>p2 p1>p3 p2>p3");
  EXPECT_EQ(one("SELECT count(*) FROM memory_edges WHERE relation IN ('involves', 'attended by', 'worked with')"),
            "9");
  EXPECT_EQ(one("SELECT count(*) FROM memory_edges WHERE relation IN ('contains', 'worked on', 'held')"), "3");
  EXPECT_NE(cap.text().find("[world] 1 episode(s) attached to workstreams"), std::string::npos) << cap.text();
  // With leisure recording off, no taste step and no timestamp.
  EXPECT_EQ(s.get_string_setting("tastes_generalised_at"), std::nullopt);

  // A second pass has nothing left to digest.
  ASSERT_EQ(*jobs::reconcile_world(s), 0u);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(Reconcile, TastesNeedThreeSightingsAndADay) {
  sighting("Dune", 3);
  sighting("Arrival", 1);
  ASSERT_TRUE(jobs::reconcile_world(s));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(s.get_string_setting("tastes_generalised_at"), std::to_string(kNow));

  sighting("Sicario", 2);
  ASSERT_TRUE(jobs::reconcile_world(s));  // less than a day since
  EXPECT_EQ(server.request_count(), 0u);

  clock.advance_ms(kDay);
  reply("tastes", R"({"tastes":[{"name":"Slow science fiction","summary":"Dune on three days, Arrival once."},
                                {"name":"Quiet sci-fi","summary":" dune on three days, arrival once. "}]})");
  vlog::Capture cap;
  ASSERT_TRUE(jobs::reconcile_world(s));
  EXPECT_EQ(purposes(), (std::vector<std::string>{"tastes"}));
  EXPECT_NE(user_text(0).find("- Dune (film) seen on 3 days, last "), std::string::npos) << user_text(0);
  EXPECT_EQ(one("SELECT group_concat(name) FROM world_entities WHERE kind = 'preference'"), "Slow science fiction");
  EXPECT_NE(cap.text().find("[world] 1 taste(s) generalised from 3 sighting(s)"), std::string::npos) << cap.text();
  EXPECT_EQ(s.get_string_setting("tastes_generalised_at"), std::to_string(kNow + kDay));
}

TEST_F(Reconcile, AFailedTastesCallFailsThePassAfterTheMarks) {
  episode("e1", R"(["Figma"])");
  for (const char* t : {"Dune", "Arrival", "Sicario"}) sighting(t, 2);
  reply("world", R"({"entities":[]})");
  server.enqueue_for("tastes", Reply::json(500, R"({"error":{"message":"down"}})"));
  auto r = jobs::reconcile_world(s);
  ASSERT_FALSE(r);
  EXPECT_NE(user_text(0).find("IN: Figma\n"), std::string::npos);
  EXPECT_EQ(one("SELECT count(*) FROM world_digested WHERE source_id = 'e1'"), "1");
  EXPECT_EQ(s.get_string_setting("tastes_generalised_at"), std::nullopt);
}

}  // namespace

namespace {

TEST_F(World, RemoteDocumentsAreLearnedUntilTheDigestFails) {
  // Five documents: four recent, newest first "d0".."d3", and one from 31
  // days ago that is never read.
  for (int i = 0; i < 4; ++i)
    storage::upsert_supermemory_doc(s, {"work", "d" + std::to_string(i), " Plan " + std::to_string(i) + " ", "text",
                                        "Dana leads the launch " + std::to_string(i), std::nullopt, kNow - i * kMin},
                                    kNow);
  storage::upsert_supermemory_doc(s, {"work", "old", "Old", "text", "An old note", std::nullopt, kNow - 31 * kDay},
                                  kNow);
  reply("world", R"({"entities":[]})");
  reply("world", R"({"entities":[]})");
  server.enqueue_for("world", Reply::json(400, R"({"error":{"message":"no"}})"));
  vlog::Capture cap;
  EXPECT_EQ(jobs::learn_remote_documents(s, kNow), 2u);
  EXPECT_EQ(purposes(), (std::vector<std::string>{"world", "world", "world"}));
  EXPECT_NE(user_text(0).find("A document in their own Supermemory: Plan 0\n\nDana leads the launch 0"),
            std::string::npos)
      << user_text(0);
  EXPECT_NE(cap.text().find("[supermemory] learning stopped: "), std::string::npos) << cap.text();
  // The third and fourth wait for the next pass; the old one never comes.
  auto waiting = storage::supermemory_docs_to_learn(s, kNow - 2'592'000'000, 15);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].title, " Plan 2 ");
}

}  // namespace
