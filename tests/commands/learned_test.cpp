// The portrait, trait and playbook commands on a real database: what the
// page reads (records and their order), the user's corrections and the
// profile stamp they reset (and leave alone when nothing changed), the
// taught and edited procedures, and fresh passes queued once.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "command_fixture.h"
#include "commands/learned.h"
#include "core/db_lock.h"
#include "memory/portrait/portrait.h"
#include "memory/procedural/procedural.h"
#include "storage/jobs/jobs.h"
#include "storage/procedures/procedures.h"
#include "storage/sql.h"
#include "storage/traits/traits.h"

namespace {

using command_test::json;

class LearnedCommands : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    commands::register_learned(reg);
    // A profile built earlier: a change the user makes resets this stamp.
    db->set_string_setting("profile_generated_at", "1700");
  }
  // Teaching and editing start an embedding thread; the process must not
  // end under it.
  void TearDown() override { procedural::wait_for_embedding(); }
  std::string stamp() const { return db->get_string_setting("profile_generated_at").value_or("<none>"); }
  // Keys as the reply text orders them (json sorts its own keys).
  static std::vector<std::string> reply_keys(const std::string& object_text) {
    auto o = jsonx::ordered_json::parse(object_text);
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  }
};

TEST_F(LearnedCommands, APortraitBeforeTheFirstRefreshIsNullWithNoTraits) {
  EXPECT_EQ(call("get_portrait").text, R"({"snapshot":null,"traits":[]})");
  // A stored snapshot that does not read as one is no snapshot either.
  db->set_string_setting("portrait_snapshot", R"({"at": 1})");
  EXPECT_EQ(ok("get_portrait")["snapshot"], nullptr);
}

TEST_F(LearnedCommands, APortraitCarriesTheSnapshotAndEveryTraitInStatusOrder) {
  portrait::Snapshot snap;
  snap.at = 1234;
  portrait::Project p;
  p.name = "Quarterly report";
  p.minutes = 95;
  p.includes = {"Sheets"};
  snap.projects.push_back(p);
  db->set_string_setting("portrait_snapshot", jsonx::dump(portrait::snapshot_json(snap)));
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Jo Park', 'person', 1)");
  storage::insert_trait(*db, "t-old", "habit", "Writes late", "", "weak", std::nullopt, {"E1"}, 10);
  storage::insert_trait(*db, "t-new", "focus", "Deep work mornings", "", "strong", std::string("p1"), {}, 20);
  storage::insert_trait(*db, "t-no", "rhythm", "Skips lunch", "", "moderate", std::nullopt, {}, 30);
  ASSERT_EQ(storage::reject_trait(*db, "t-no"), 1);
  exec("UPDATE portrait_traits SET status = 'retired' WHERE id = 't-old'");

  commands::Reply r = call("get_portrait");
  ASSERT_TRUE(r.ok) << r.message();
  json got = json::parse(r.text);
  EXPECT_EQ(reply_keys(r.text), (std::vector<std::string>{"snapshot", "traits"}));
  EXPECT_EQ(got["snapshot"]["at"], 1234);
  EXPECT_EQ(got["snapshot"]["projects"][0]["name"], "Quarterly report");
  std::vector<std::string> order;
  for (const auto& t : got["traits"]) order.push_back(t["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"t-new", "t-no", "t-old"}));
  auto first = jsonx::ordered_json::parse(r.text)["traits"][0];
  std::vector<std::string> trait_keys;
  for (auto it = first.begin(); it != first.end(); ++it) trait_keys.push_back(it.key());
  EXPECT_EQ(trait_keys, (std::vector<std::string>{"id", "kind", "statement", "detail", "strength", "confidence",
                                                  "status", "person_id", "evidence", "times_seen", "first_seen_at",
                                                  "last_seen_at"}));
  EXPECT_EQ(got["traits"][0]["person_id"], "p1");
  EXPECT_EQ(got["traits"][1]["person_id"], nullptr);
  EXPECT_EQ(got["traits"][2]["evidence"], json::array({"E1"}));
}

TEST_F(LearnedCommands, ConfirmAndRejectChangeTheTraitAndTheStampOnlyWhenItExists) {
  storage::insert_trait(*db, "t1", "habit", "Answers mail at night", "", "moderate", std::nullopt, {}, 10);
  struct Case {
    const char* command;
    const char* id;
    const char* error;  // empty: succeeds
    const char* status;
    const char* confidence;
  };
  const Case cases[] = {
      {"confirm_trait", "nope", "Nimbo does not have that one.", nullptr, nullptr},
      {"reject_trait", "nope", "Nimbo does not have that one.", nullptr, nullptr},
      {"reject_trait", "t1", "", "rejected", nullptr},
      {"confirm_trait", "t1", "", "active", "user_confirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.id);
    db->set_string_setting("profile_generated_at", "1700");
    const std::string args = json{{"id", c.id}}.dump();
    if (*c.error) {
      EXPECT_EQ(rejected(c.command, args), c.error);
      EXPECT_EQ(stamp(), "1700");
    } else {
      EXPECT_EQ(call(c.command, args).text, "null");
      EXPECT_EQ(stamp(), "0");
      EXPECT_EQ(one("SELECT status FROM portrait_traits WHERE id = 't1'"), c.status);
      if (c.confidence) {
        EXPECT_EQ(one("SELECT confidence FROM portrait_traits WHERE id = 't1'"), c.confidence);
      }
    }
  }
}

TEST_F(LearnedCommands, TeachingRefusesBadKindsAndBlankTitlesThenListsTheNewProcedure) {
  struct Case {
    const char* kind;
    const char* title;
    const char* error;
  };
  const Case refused[] = {
      {"habit", "Send the notes", "habit is not a kind of procedure"},
      {"routine", "   ", "A procedure needs a line saying what it is."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.kind);
    json args{{"kind", c.kind}, {"scope", "mail"}, {"title", c.title}, {"body", ""}, {"steps", json::array()}};
    EXPECT_EQ(rejected("teach_procedure", args.dump()), c.error);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM procedures"), "0");
  EXPECT_EQ(stamp(), "1700");

  json args{{"kind", "workflow"},
            {"scope", "mail"},
            {"title", "Send the weekly notes"},
            {"body", "Every Friday."},
            {"steps", json::array({"Open the notes", "Send them"})}};
  json id = ok("teach_procedure", args.dump());
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(stamp(), "0");
  json listed = ok("list_procedures");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["origin"], "user");
  EXPECT_EQ(listed[0]["steps"], args["steps"]);
}

TEST_F(LearnedCommands, EditingConfirmingAndRejectingTouchOnlyAKnownProcedure) {
  auto id = storage::add_taught_procedure(*db, "style", "Slack", "Short lines", "", {}, 100);
  ASSERT_TRUE(id);
  const std::string known = json{{"id", *id}}.dump();
  const std::string unknown = R"({"id": "pr_nothing"})";
  const json edit_unknown{{"id", "pr_nothing"}, {"title", "x"}, {"body", ""}, {"steps", json::array()}};
  const json edit_blank{{"id", *id}, {"title", "  "}, {"body", ""}, {"steps", json::array()}};
  EXPECT_EQ(rejected("edit_procedure", edit_unknown.dump()), "Nimbo does not have that one.");
  EXPECT_EQ(rejected("edit_procedure", edit_blank.dump()), "A procedure needs a line saying what it is.");
  EXPECT_EQ(rejected("confirm_procedure", unknown), "Nimbo does not have that one.");
  EXPECT_EQ(rejected("reject_procedure", unknown), "Nimbo does not have that one.");
  EXPECT_EQ(stamp(), "1700");

  EXPECT_EQ(call("reject_procedure", known).text, "null");
  EXPECT_EQ(stamp(), "0");
  EXPECT_EQ(one("SELECT status FROM procedures WHERE id = '" + *id + "'"), "rejected");

  db->set_string_setting("profile_generated_at", "1700");
  const json edit{{"id", *id}, {"title", "  Short lowercase lines "}, {"body", "no caps"},
                  {"steps", json::array({" one ", "", "  "})}};
  EXPECT_EQ(call("edit_procedure", edit.dump()).text, "null");
  EXPECT_EQ(stamp(), "0");
  json p = ok("list_procedures")[0];
  EXPECT_EQ(p["title"], "Short lowercase lines");
  EXPECT_EQ(p["steps"], json::array({"one"}));
  EXPECT_EQ(p["status"], "active");
  EXPECT_EQ(p["confidence"], "user_confirmed");

  db->set_string_setting("profile_generated_at", "1700");
  EXPECT_EQ(call("confirm_procedure", known).text, "null");
  EXPECT_EQ(stamp(), "0");
}

TEST_F(LearnedCommands, AProcedureRecordHasItsKeysInOrderAndItsEvidenceLines) {
  procedural::NewProcedure item;
  item.kind = "routine";
  item.scope = "work";
  item.title = "Plans the week on Monday";
  item.body = "Before nine.";
  const std::vector<procedural::Source> sources = {
      {"episode", "11", std::nullopt, "Planning in Notion", 1000},
      {"episode", "12", std::string("p9"), "Planning again", 2000},
  };
  auto id = storage::add_learned_procedure(*db, item, 3000, sources, std::nullopt);
  ASSERT_TRUE(id);

  commands::Reply r = call("list_procedures");
  ASSERT_TRUE(r.ok) << r.message();
  auto listed = jsonx::ordered_json::parse(r.text);
  ASSERT_EQ(listed.size(), 1u);
  std::vector<std::string> procedure_keys;
  for (auto it = listed[0].begin(); it != listed[0].end(); ++it) procedure_keys.push_back(it.key());
  EXPECT_EQ(procedure_keys,
            (std::vector<std::string>{"id", "kind", "scope", "person_id", "person", "title", "body", "steps", "trigger",
                                      "confidence", "status", "origin", "support", "against", "days_seen", "uses",
                                      "last_used_at", "first_seen_at", "last_seen_at", "updated_at", "retired_reason",
                                      "examples"}));
  const auto& p = listed[0];
  EXPECT_EQ(p["person_id"], nullptr);
  EXPECT_EQ(p["last_used_at"], nullptr);
  EXPECT_EQ(p["retired_reason"], nullptr);
  ASSERT_EQ(p["examples"].size(), 2u);
  std::vector<std::string> evidence_keys;
  for (auto it = p["examples"][0].begin(); it != p["examples"][0].end(); ++it) evidence_keys.push_back(it.key());
  EXPECT_EQ(evidence_keys,
            (std::vector<std::string>{"stance", "source_kind", "source_id", "person_id", "excerpt", "seen_at"}));
  // Newest evidence first.
  EXPECT_EQ(p["examples"][0]["excerpt"], "Planning again");
  EXPECT_EQ(p["examples"][0]["person_id"], "p9");
  EXPECT_EQ(p["examples"][1]["person_id"], nullptr);
}

TEST_F(LearnedCommands, FreshPassesAreQueuedOnceEach) {
  for (const char* command : {"refresh_portrait_now", "learn_procedures_now"}) {
    EXPECT_EQ(call(command).text, "null");
    EXPECT_EQ(call(command, R"({"ignored": 1})").text, "null");
  }
  EXPECT_EQ(storage::queued_job_count(*db, "refresh_portrait"), 1);
  EXPECT_EQ(storage::queued_job_count(*db, "learn_procedures"), 1);
}

}  // namespace
