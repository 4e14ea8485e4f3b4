// The people lines of the evidence a verdict is written from: each person
// the question names gives their relation (while the people context is
// on) and their loop history.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/setup_services.h"
#include "commands/ask_route.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "tests/commands/command_fixture.h"

namespace {

constexpr int64_t kNow = 1'741'000'000'000;

class AskEvidence : public command_test::CommandFixture {
 protected:
  AskEvidence() {
    vclock::install(&clock);
    unsetenv("OPENAI_API_KEY");
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
    exec(fmt::format("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Priya', {0}), "
                     "('p2', 'Tomas', {0}), ('p3', 'Ingrid', {0});"
                     "INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
                     "VALUES ('p2', 'relation', 'brother', 'confirmed', {0}, {0}), "
                     "('p3', 'relation', 'cousin', 'tentative', {0}, {0});",
                     kNow - 1000));
    storage::set_person_fact_user_confirmed(*db, "p1", "relation", "manager");
  }
  ~AskEvidence() override {
    shell::switches::persona_context = true;
    vclock::install(nullptr);
  }
  void exec(const std::string& batch) {
    auto guard = db_lock::lock(db->db());
    auto r = storage::sql::exec(guard.conn(), batch.c_str());
    ASSERT_TRUE(r) << r.error();
  }
  std::string evidence(const std::string& question) {
    return commands::evidence_block(*db, vectors, question, kNow);
  }

  vclock::ManualClock clock{kNow};
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
};

TEST_F(AskEvidence, PeopleNamedGiveTheirRelationWhileThePeopleContextIsOn) {
  const std::string question = "Am I ready for the review with Priya, Tomas and Ingrid?";
  shell::switches::persona_context = true;
  EXPECT_EQ(evidence(question),
            "RELATION (priya): manager -- you confirmed this\n"
            "TRACK RECORD (Priya): 0 open, 0 completed, 0 dropped\n"
            "RELATION (tomas): brother -- inferred from conversations\n"
            "TRACK RECORD (Tomas): 0 open, 0 completed, 0 dropped\n"
            // A relation only guessed at is no relation yet.
            "TRACK RECORD (Ingrid): 0 open, 0 completed, 0 dropped");
  shell::switches::persona_context = false;
  EXPECT_EQ(evidence(question),
            "TRACK RECORD (Priya): 0 open, 0 completed, 0 dropped\n"
            "TRACK RECORD (Tomas): 0 open, 0 completed, 0 dropped\n"
            "TRACK RECORD (Ingrid): 0 open, 0 completed, 0 dropped");
  EXPECT_EQ(evidence("Am I ready for the review?"),
            "No evidence found on this topic in tasks, messages, or screen history.");
}

}  // namespace
