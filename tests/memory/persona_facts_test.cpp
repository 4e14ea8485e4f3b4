// Grouping the wordings of a person's facts, on a real store with a
// loopback model: what the model is asked, which groups of its reply count,
// crossed-out values taking their other wordings with them, the user's own
// confirmed value naming its group, and failures that change nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "loops/loops_fixture.h"
#include "memory/persona_facts.h"
#include "storage/people/people.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;
using V = std::vector<std::string>;
using P = std::vector<persona::Pairing>;

class PersonaFacts : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    sign_in_with_key();
    exec(fmt::format("INSERT INTO people (id, display_name, created_at) VALUES ('ana', 'Ana Rao', {})", kNow));
  }
  // A fact seen once in the named conversation.
  void fact(const std::string& value, const std::string& conversation, const std::string& confidence = "tentative",
            const std::string& type = "employer") {
    exec(fmt::format("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
                     "VALUES ('ana', '{}', '{}', '{}', {}, {})",
                     type, value, confidence, kNow, kNow));
    exec(fmt::format("INSERT INTO person_fact_observations (fact_id, conversation_id, excerpt, seen_at) "
                     "VALUES ((SELECT max(id) FROM person_facts), '{}', 'x', {})",
                     conversation, kNow));
  }
  void crossed_out(const std::string& value, const std::string& type = "employer") {
    exec(fmt::format("INSERT INTO person_fact_rejections (person_id, fact_type, value, rejected_at) "
                     "VALUES ('ana', '{}', '{}', 1)",
                     type, value));
  }
  // value|canonical|confidence, by value.
  V facts(const std::string& type = "employer") {
    auto guard = db_lock::lock(s.db());
    return storage_test::rows_of(guard.conn(),
                                 "SELECT value || '|' || coalesce(canonical_value, '-') || '|' || confidence FROM "
                                 "person_facts WHERE fact_type = '" +
                                     type + "' ORDER BY value");
  }
  void answer(const std::string& content) { server.enqueue_for("fact_canonical", Reply::json(200, chat_reply(content))); }
};

TEST_F(PersonaFacts, ReadingTheGroups) {
  const V candidates = {"Acme", "acme corp", "Globex", "Initech"};
  struct Case {
    const char* name;
    std::string reply;
    P pairings;
  };
  const Case cases[] = {
      {"two groups, wording as the model wrote it",
       R"( {"groups": [{"canonical": " ACME Corp ", "values": ["ACME", " acme corp "]},
                       {"canonical": "Globex", "values": ["Globex"]}]} )",
       {{"ACME", "ACME Corp"}, {"acme corp", "ACME Corp"}}},
      {"a canonical not among the values",
       R"({"groups": [{"canonical": "Acme Corporation", "values": ["Acme", "acme corp"]}]})", {}},
      {"values not among the candidates or not text",
       R"({"groups": [{"canonical": "Acme", "values": ["Acme", "Acme Ltd", 3, null]}]})", {}},
      {"a value in two groups counts in the first",
       R"({"groups": [{"canonical": "Acme", "values": ["Acme", "acme corp"]},
                      {"canonical": "Globex", "values": ["globex", "ACME"]},
                      {"canonical": "Initech", "values": ["Initech", "Globex", "INITECH"]}]})",
       {{"Acme", "Acme"}, {"acme corp", "Acme"}, {"Initech", "Initech"}, {"Globex", "Initech"}}},
      {"in a code fence", "```json\n{\"groups\": [{\"canonical\": \"Acme\", \"values\": [\"Acme\", \"acme corp\"]}]}\n```",
       {}},
      {"in prose", R"(Groups: {"groups": [{"canonical": "Acme", "values": ["Acme", "acme corp"]}]})", {}},
      {"two objects", R"({"groups": []} {"groups": [{"canonical": "Acme", "values": ["Acme", "acme corp"]}]})", {}},
      {"a duplicate key",
       R"({"groups": [{"canonical": "Acme", "canonical": "Globex", "values": ["Acme", "acme corp"]}]})", {}},
      {"groups of the wrong type", R"({"groups": {"canonical": "Acme", "values": ["Acme", "acme corp"]}})", {}},
      {"a canonical of the wrong type", R"({"groups": [{"canonical": ["Acme"], "values": ["Acme", "acme corp"]}]})",
       {}},
      {"values of the wrong type", R"({"groups": [{"canonical": "Acme", "values": "Acme, acme corp"}, 7]})", {}},
      {"an array", R"([{"canonical": "Acme", "values": ["Acme", "acme corp"]}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(persona::read_groups(c.reply, candidates), c.pairings) << c.name;
}

TEST_F(PersonaFacts, GroupedWordingsConfirmEachOther) {
  fact("Acme", "c1");
  fact("ACME Corp", "c2");
  fact("Globex", "c3");
  answer(R"({"groups": [{"canonical": "ACME Corp", "values": ["Acme", "acme corp"]},
                        {"canonical": "Globex", "values": ["Globex"]}]})");
  vlog::Capture log;
  persona::canonicalise_facts(app);

  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "fact_canonical");
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  const std::string system = body["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("You are Nimbo, grouping facts recorded about ONE person")) << system;
  EXPECT_NE(system.find("FROM THE LIST -- never invent new wording."), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"], "PERSON: Ana Rao\nFACT TYPE: employer\nVALUES:\n- Acme\n- ACME Corp\n- Globex");

  // Seen in two conversations between them, the two wordings are confirmed.
  EXPECT_EQ(facts(), (V{"ACME Corp|ACME Corp|confirmed", "Acme|ACME Corp|confirmed", "Globex|Globex|tentative"}));
  EXPECT_NE(log.text().find("[persona] <7 bytes withheld>/employer: 2 value(s) grouped, 0 dropped as crossed out\n"),
            std::string::npos)
      << log.text();
  // Every value has its canonical: the pair is not offered again.
  persona::canonicalise_facts(s);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PersonaFacts, OtherWordingsOfACrossedOutValueGo) {
  fact("Acme", "c1");
  fact("acme corp", "c2");
  fact("Acme Group", "c3", "user_confirmed");
  crossed_out("ACME Inc");
  answer(R"({"groups": [{"canonical": "Acme", "values": ["Acme", "acme corp", "ACME Inc", "Acme Group"]}]})");
  vlog::Capture log;
  persona::canonicalise_facts(s);
  const auto body = nlohmann::json::parse(server.requests().front().body);
  EXPECT_EQ(body["messages"][1]["content"],
            "PERSON: Ana Rao\nFACT TYPE: employer\nVALUES:\n- Acme\n- acme corp\n- Acme Group\n- ACME Inc");
  // The user's own value stays, with its own value as canonical.
  EXPECT_EQ(facts(), V{"Acme Group|Acme Group|user_confirmed"});
  auto rejected = storage::rejected_fact_values(s, "ana", "employer");
  std::sort(rejected.begin(), rejected.end());
  EXPECT_EQ(rejected, (V{"ACME Inc", "Acme", "acme corp"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_fact_observations"), "1");
  EXPECT_NE(log.text().find("employer: 0 value(s) grouped, 2 dropped as crossed out"), std::string::npos)
      << log.text();
}

TEST_F(PersonaFacts, TheUsersConfirmedValueNamesItsGroup) {
  fact("Acme", "c1");
  fact("Acme Corp", "c2", "user_confirmed");
  fact("acme corporation", "c3");
  fact("Initech", "c4");
  answer(R"({"groups": [{"canonical": "acme corporation", "values": ["Acme", "ACME CORP", "acme corporation"]},
                        {"canonical": "Acme Corporation Ltd", "values": ["Initech", "Acme"]}]})");
  persona::canonicalise_facts(s);
  // The canonical in the group's wording; the user's own row keeps its own.
  EXPECT_EQ(facts(), (V{"Acme|ACME CORP|confirmed", "Acme Corp|Acme Corp|user_confirmed",
                        "Initech|Initech|tentative", "acme corporation|ACME CORP|confirmed"}));
}

TEST_F(PersonaFacts, WhatTheStoreOffersAndWhatNeedsNoCall) {
  // One value and nothing crossed out: not offered.
  fact("Acme", "c1");
  persona::canonicalise_facts(s);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(facts(), V{"Acme|-|tentative"});
  // A crossed-out wording of the only value: one candidate, settled alone.
  crossed_out("ACME");
  vlog::Capture log;
  persona::canonicalise_facts(s);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(facts(), V{"Acme|Acme|tentative"});
  EXPECT_EQ(log.text(), "");
  // At most two pairs a cycle.
  for (const char* type : {"role", "city", "team"}) {
    fact("a", std::string("x-") + type, "tentative", type);
    fact("b", std::string("y-") + type, "tentative", type);
  }
  for (int i = 0; i < 2; ++i) answer(R"({"groups": []})");
  persona::canonicalise_facts(s);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(storage::fact_groups_needing_canonicalisation(s, 10).size(), 1u);
}

TEST_F(PersonaFacts, FailuresChangeNothing) {
  fact("Acme", "c1");
  fact("Globex", "c2");
  fact("lead", "c3", "tentative", "role");
  fact("manager", "c4", "tentative", "role");
  unsetenv("OPENAI_API_KEY");
  for (int cycle = 0; cycle < 2; ++cycle) {
    vlog::Capture log;
    persona::canonicalise_facts(s);
    const std::string text = log.text();
    EXPECT_NE(text.find("[persona] canonicalise failed for <7 bytes withheld>/employer: not signed in, so "
                        "fact_canonical cannot run -- sign in under Settings\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("canonicalise failed for <7 bytes withheld>/role: not signed in"), std::string::npos) << text;
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(facts(), (V{"Acme|-|tentative", "Globex|-|tentative"}));

  sign_in_with_key();
  server.set_fallback(Reply::json(500, R"({"error": {"message": "down"}})"));
  vlog::Capture log;
  persona::canonicalise_facts(s);
  EXPECT_NE(log.text().find("[persona] canonicalise failed for <7 bytes withheld>/employer: "), std::string::npos)
      << log.text();
  EXPECT_EQ(facts(), (V{"Acme|-|tentative", "Globex|-|tentative"}));
  EXPECT_EQ(storage::fact_groups_needing_canonicalisation(s, 10).size(), 2u);

  // An unreadable reply is an answer with no groups: every value stands alone.
  answer("```json\n{\"groups\": [{\"canonical\": \"Acme\", \"values\": [\"Acme\", \"Globex\"]}]}\n```");
  answer(R"({"groups": [{"canonical": "lead", "values": ["lead", "manager"]}]})");
  persona::canonicalise_facts(s);
  EXPECT_EQ(facts(), (V{"Acme|Acme|tentative", "Globex|Globex|tentative"}));
  EXPECT_EQ(facts("role"), (V{"lead|lead|confirmed", "manager|lead|confirmed"}));
}

}  // namespace
