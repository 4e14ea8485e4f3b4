// Who the user knows, decided from evidence and cached for 300 s, and the
// person summaries with their grouped fact values.
#include <gtest/gtest.h>

#include <set>

#include "storage/people/people.h"
#include "people_fixture.h"

namespace {

using namespace people_test;
using V = std::vector<std::string>;
using Ids = std::set<std::string>;

class KnownPeopleTest : public PeopleStoreTest {
 protected:
  // A thread; is_group is "NULL", "0" or "1".
  void thread(const std::string& id, const std::string& app, const std::string& title,
              const std::string& is_group = "0", const std::string& url = "", int business = 0) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, url, created_at, updated_at, "
                     "last_message_at, is_group, is_business) VALUES ('{0}', '{1}', '{0}', '{2}', {3}, 0, 0, 0, {4}, {5})",
                     id, app, title, url.empty() ? "NULL" : "'" + url + "'", is_group, business));
  }
  // A message; an empty person writes the user's own ("outgoing").
  void message(const std::string& conv, const std::string& person_id, const std::string& text,
               const std::string& reply_to = "", int mentions_me = 0, int64_t ts = kNow) {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, mentions_me, "
                     "reply_to_text, person_id) VALUES ('{}', 'x', '{}', '{}', '{}', {}, {}, {}, {})",
                     conv, person_id.empty() ? "outgoing" : "incoming", text, ++hashes_, ts, mentions_me,
                     reply_to.empty() ? "NULL" : "'" + reply_to + "'",
                     person_id.empty() ? "NULL" : "'" + person_id + "'"));
  }
  void alias(const std::string& person_id, const std::string& app, const std::string& raw) {
    exec(fmt::format("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('{}', '{}', '{}')", person_id,
                     app, raw));
  }
  Ids known() {
    auto guard = db_lock::lock(s.db());
    return storage::held::known_person_ids(s, guard.conn());
  }
  // The known set computed afresh.
  Ids fresh() {
    storage::clear_known_people_cache(s);
    return known();
  }
  int hashes_ = 0;
};

TEST_F(KnownPeopleTest, ChatSourceKinds) {
  struct Case {
    const char* app;
    const char* address;
    int kind;
  } cases[] = {
      {"WhatsApp", "", 0},
      {" \u200bslack ", "", 0},
      {"zoom.us", "", 0},
      {"Mail", "", 2},
      {"Google Chrome", "", 2},
      {"Google Chrome", "https://web.whatsapp.com/", 0},
      {"Safari", "HTTPS://WWW.App.Slack.com/client/T1", 0},
      {"Arc", "https://notslack.com/", 2},
      {"Google Chrome", "https://teams.live.com/v2", 0},
      {"Google Chrome", "https://www.linkedin.com/messaging/thread/1", 1},
      {"Google Chrome", "https://www.linkedin.com/feed/", 2},
      {"Google Chrome", "https://x.com/i/chat/5", 1},
      {"Google Chrome", "https://twitter.com/messages/5", 1},
      {"Google Chrome", "https://instagram.com/direct/t/5", 1},
      {"Google Chrome", "https://example.com/", 2},
      // Not a browser: the app decides when the address names no chat site.
      {"Slack", "https://example.com/", 0},
      {"Notes", "https://example.com/", 2},
      // A Linux chat app with no twin among the chat apps is not one of them.
      {"Element", "", 2},
      {"im.riot.Riot", "", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::chat_source_kind(c.app, c.address), c.kind) << c.app << " " << c.address;
}

TEST_F(KnownPeopleTest, ThreadsDecideWhoIsKnown) {
  for (const char* id : {"ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal", "ivy"}) person(id);
  thread("one", "WhatsApp", "Ann");
  message("one", "ann", "hi");  // one to one, never answered: known
  thread("fam", "WhatsApp", "Family", "1");
  message("fam", "bob", "dinner?");  // only wrote in a group
  message("fam", "cat", "hey @me", "", 1);  // mentioned the user
  message("fam", "", "I said the plan is fine");
  message("fam", "dan", "agreed", "the plan is fine");  // quoted the user
  message("fam", "eve", "count me in for the picnic");
  message("fam", "", "great", "me in for the picnic");  // the user quoted eve
  thread("dm", "Google Chrome", "Fay", "0", "https://www.linkedin.com/messaging/thread/1");
  message("dm", "fay", "hello");  // a social DM page without the user's reply
  thread("dm2", "Google Chrome", "Gus", "0", "https://x.com/messages/2");
  message("dm2", "gus", "hello");
  message("dm2", "", "hi Gus");
  thread("biz", "WhatsApp", "Hal", "0", "", 1);
  message("biz", "hal", "your order");  // a business thread
  thread("web", "Google Chrome", "Ivy", "0", "https://example.com/");
  message("web", "ivy", "comment");  // not a chat source
  EXPECT_EQ(fresh(), (Ids{"ann", "cat", "dan", "eve", "gus"}));
}

TEST_F(KnownPeopleTest, AThreadOfUnknownShapeIsOneToOneOnlyWhenTitledAsThem) {
  person("ann", "Ann Lee");
  person("bob", "Bob");
  alias("ann", "Signal", "ann");
  thread("t1", "Signal", "ANN", "NULL");
  message("t1", "ann", "hi");
  thread("t2", "Signal", "Book club", "NULL");
  message("t2", "bob", "hi");
  EXPECT_EQ(fresh(), Ids{"ann"});
  message("t2", "bob", "see you @me", "", 1);
  EXPECT_EQ(fresh(), (Ids{"ann", "bob"}));
}

TEST_F(KnownPeopleTest, LoopsFactsContactsAndMeetingsMakePeopleKnown) {
  for (const char* id : {"ann", "bob", "cat", "dan", "eve", "fay", "gus"}) person(id);
  exec("UPDATE people SET display_name = 'Dan Brown' WHERE id = 'dan'");
  alias("eve", "Slack", "Eve Stone");
  add("t1", "reply to Ann", "person_id = 'ann'", kNow, "WhatsApp");
  add("t2", "mail Bob", "person_id = 'bob'", kNow, "Mail");                            // not a chat app
  add("t3", "ping Cat", "person_id = 'cat', status = 'dismissed'", kNow, "Slack");     // dismissed
  fact("fay", "role", "designer", "user_confirmed", kNow, kNow, "valid_until = 1");  // ended, still counts
  exec("INSERT INTO google_contacts (resource, name) VALUES ('r1', ' dan brown '), ('r2', 'Gus Green')");
  exec("INSERT INTO meeting_notes (id, service, started_at, participants) VALUES "
       "('m1', 'Zoom', 0, '[\"Eve Stone\", \"Someone\"]'), ('m2', 'Meet', 0, 'x, bob\nz')");
  // Gus is known by a contact only under his whole name; Bob is in a roster.
  EXPECT_EQ(fresh(), (Ids{"ann", "bob", "dan", "eve", "fay"}));
}

TEST_F(KnownPeopleTest, BrandsGroupsAndHandlesAreNeverKnown) {
  struct Case {
    const char* kind;
    bool known;
  } cases[] = {{"person", true}, {"unresolved", true}, {"unknown", true},
               {"brand", false}, {"group", false},     {"handle", false}};
  person("ann");
  fact("ann", "relation", "friend", "user_confirmed");
  for (const auto& c : cases) {
    exec(fmt::format("UPDATE people SET kind = '{}'", c.kind));
    EXPECT_EQ(fresh().contains("ann"), c.known) << c.kind;
  }
}

TEST_F(KnownPeopleTest, TheSetIsKeptForFiveMinutesUnlessAMergeOrForgetClearsIt) {
  person("ann");
  person("bob");
  thread("t1", "WhatsApp", "Ann");
  message("t1", "ann", "hi");
  EXPECT_EQ(fresh(), Ids{"ann"});
  thread("t2", "WhatsApp", "Bob");
  message("t2", "bob", "hi");
  clock.advance_ms(299'999);
  EXPECT_EQ(known(), Ids{"ann"});
  EXPECT_EQ(storage::list_people_you_know(s).size(), 1u);
  clock.advance_ms(1);
  EXPECT_EQ(known(), (Ids{"ann", "bob"}));

  person("ann2", "Ann");
  alias("ann2", "Signal", "Ann");
  fact("ann2", "relation", "friend", "user_confirmed");
  EXPECT_EQ(known(), (Ids{"ann", "bob"}));
  ASSERT_TRUE(storage::merge_people(s, "ann2", "ann"));
  EXPECT_EQ(known(), (Ids{"ann2", "bob"}));
}

TEST_F(KnownPeopleTest, SummariesCarryWhatTheMemoryHolds) {
  person("ann", "Ann");
  person("ann2", "ann L");
  person("bob", "Bob");
  exec("UPDATE people SET kind = 'brand' WHERE id = 'bob'");
  alias("ann", "WhatsApp", "Ann");
  alias("ann", "Slack", "ann.l");
  thread("t1", "WhatsApp", "Ann");
  thread("t2", "Slack", "ann.l");
  message("t1", "ann", "a", "", 0, kNow - 86'400'000 - 5);
  message("t1", "ann", "b", "", 0, kNow - 86'400'000 - 4);  // same thread, same day
  message("t1", "ann", "c", "", 0, kNow - 3);
  message("t2", "ann", "d", "", 0, kNow - 2);
  add("l1", "reply to Ann", "person_id = 'ann', updated_at = " + std::to_string(kNow + 7), kNow, "WhatsApp");
  fact("ann", "relation", "sister", "confirmed");
  fact("ann", "relation", "cousin", "confirmed");
  fact("ann", "role", "baker", "confirmed");

  auto all = storage::list_people_for_review(s);
  ASSERT_EQ(all.size(), 3u);
  // By display name ignoring case.
  EXPECT_EQ(all[0].person_id, "ann");
  EXPECT_EQ(all[1].person_id, "ann2");
  EXPECT_EQ(all[2].person_id, "bob");
  const auto& ann = all[0];
  EXPECT_EQ(ann.aliases, (std::vector<std::pair<std::string, std::string>>{{"Slack", "ann.l"}, {"WhatsApp", "Ann"}}));
  EXPECT_EQ(ann.last_interaction_ts, kNow + 7);
  EXPECT_EQ(ann.conversation_count, 3);
  EXPECT_TRUE(ann.relation_conflict);
  EXPECT_EQ(ann.context_blurb, "Ann (role: baker)");
  EXPECT_EQ(ann.possible_duplicates, (std::vector<std::pair<std::string, std::string>>{{"ann2", "ann L"}}));
  EXPECT_EQ(all[1].possible_duplicates, (std::vector<std::pair<std::string, std::string>>{{"ann", "Ann"}}));
  EXPECT_EQ(all[2].last_interaction_ts, std::nullopt);
  EXPECT_EQ(all[2].context_blurb, std::nullopt);

  auto json = storage::person_summary_json(ann);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (V{"person_id", "display_name", "relations", "other_facts", "context_blurb", "aliases",
                     "last_interaction_ts", "relation_conflict", "possible_duplicates", "conversation_count"}));
  EXPECT_EQ(json["other_facts"].dump(),
            R"([["role",[{"value":"baker","confidence":"confirmed","observation_count":1,"evidence":[]}]]])");
  EXPECT_EQ(json["aliases"][0].dump(), R"(["Slack","ann.l"])");
  EXPECT_TRUE(storage::person_summary_json(all[2])["context_blurb"].is_null());

  // Only Ann wrote one to one in a chat app.
  auto you_know = storage::list_people_you_know(s);
  ASSERT_EQ(you_know.size(), 1u);
  EXPECT_EQ(you_know[0].person_id, "ann");
}

TEST_F(KnownPeopleTest, FactValuesAreGroupedWithTheirEvidence) {
  person("ann");
  auto a = fact("ann", "employer", "ACME", "tentative", kNow, kNow - 5, "canonical_value = ' Acme ', observation_count = 1");
  auto b = fact("ann", "employer", "acme inc", "confirmed", kNow, kNow - 9, "canonical_value = 'acme', observation_count = 2");
  fact("ann", "employer", "Initech", "tentative");
  fact("ann", "employer", "Gone", "confirmed", kNow, kNow, "valid_until = 1");
  exec(fmt::format("INSERT INTO person_fact_observations (fact_id, conversation_id, app_name, excerpt, seen_at) VALUES "
                   "({0}, 'c1', 'Slack', 'Works at ACME', 10), ({0}, 'c2', NULL, NULL, 30), "
                   "({1}, 'c3', 'Mail', ' works at acme ', 20), ({1}, 'c4', 'Mail', 'joined acme', 40), "
                   "({1}, 'c5', 'Mail', 'at acme', 5)",
                   a, b));
  auto guard = db_lock::lock(s.db());
  auto groups = storage::fact_candidates_for_conn(guard.conn(), "ann", "employer");
  ASSERT_EQ(groups.size(), 2u);
  // The confirmed row opens the group and shows its canonical text.
  EXPECT_EQ(groups[0].value, "acme");
  EXPECT_EQ(groups[0].confidence, "confirmed");
  std::vector<std::string> excerpts;
  for (const auto& e : groups[0].evidence) excerpts.push_back(e.excerpt.value_or("-") + "@" + std::to_string(e.seen_at));
  // Newest first; the same excerpt in other case counts once.
  EXPECT_EQ(excerpts, (V{"joined acme@40", "-@30", " works at acme @20", "at acme@5"}));
  EXPECT_EQ(groups[0].observation_count, 4);
  EXPECT_EQ(groups[1].value, "Initech");
}

TEST_F(KnownPeopleTest, TheUsersRelationHidesTentativeOnes) {
  person("ann");
  fact("ann", "relation", "Sister ", "user_confirmed", kNow, kNow, "canonical_value = 'sister'");
  fact("ann", "relation", "cousin", "confirmed");
  fact("ann", "relation", "aunt", "tentative");
  fact("ann", "role", "baker", "tentative");
  auto guard = db_lock::lock(s.db());
  auto values = [&](const std::string& type) {
    V out;
    for (const auto& g : storage::fact_candidates_for_conn(guard.conn(), "ann", type)) out.push_back(g.value);
    return out;
  };
  // The user's word is shown as written.
  EXPECT_EQ(values("relation"), (V{"Sister ", "cousin"}));
  EXPECT_EQ(values("role"), V{"baker"});
}

}  // namespace
