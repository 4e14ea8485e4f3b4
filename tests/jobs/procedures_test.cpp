// A procedure learning pass with the playbook's services recorded, on a
// real store with a loopback model.
#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "core/log.h"
#include "jobs/procedures.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

class Procedures : public jobs_test::ChatAppTest {
 protected:
  jobs::ProcedureMaterial material;
  Result<jobs::ProcedurePass> applied = jobs::ProcedurePass{};
  std::vector<std::string> calls;
  int changed = 0;
  jobs::ProcedureServices services{
      [this](int64_t) {
        calls.push_back("material");
        return material;
      },
      [this](const jobs::ProcedureMaterial&, std::string_view reply, int64_t) {
        calls.push_back("apply " + std::string(reply));
        return applied;
      },
      [this](int64_t) {
        calls.push_back("prune");
        return int64_t{2};
      },
      [this](size_t limit) { calls.push_back("embed " + std::to_string(limit)); }};
  Result<void> run() { return jobs::learn_procedures(s, services, [this] { ++changed; }); }
};

TEST_F(Procedures, NoMaterialIsAPassOfZeros) {
  sign_in_with_key();
  vlog::Capture cap;
  ASSERT_TRUE(run());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(calls, std::vector<std::string>{"material"});
  EXPECT_EQ(cap.text(), "[procedures] pass: +0 added, 0 reinforced, 0 revised, 0 contradicted, 0 retired, 0 dropped\n");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(s.get_string_setting("procedures_learned_at"), std::nullopt);
}

TEST_F(Procedures, AppliesPrunesEmbedsAndListsWhatWasDropped) {
  sign_in_with_key();
  material = {"P1 [style] Short lines\nM1 ok see you", 2};
  applied = jobs::ProcedurePass{1, 2, 0, 0, 1, {"add: evidence M9 does not exist", "revise P7: no such item"}};
  server.enqueue_for("procedure", Reply::json(200, chat_reply(R"({"operations": []})")));
  vlog::Capture cap;
  ASSERT_TRUE(run());
  EXPECT_EQ(purposes(), std::vector<std::string>{"procedure"});
  EXPECT_EQ(user_text(0), material.text);
  EXPECT_TRUE(system_text(0).starts_with("You keep Quillet's procedural memory for one person"));
  EXPECT_EQ(calls, (std::vector<std::string>{"material", R"(apply {"operations": []})", "prune", "embed 40"}));
  EXPECT_EQ(cap.text(),
            "[procedures] pass: +1 added, 2 reinforced, 0 revised, 0 contradicted, 3 retired, 2 dropped\n"
            "[procedures]   dropped: add: evidence M9 does not exist\n"
            "[procedures]   dropped: revise P7: no such item\n");
  EXPECT_EQ(s.get_string_setting("procedures_learned_at"), std::to_string(kNow));
  EXPECT_EQ(changed, 1);
}

TEST_F(Procedures, FailuresAfterAndBeforeTheCall) {
  material = {"P1 [style] Short lines", 1};
  // Signed out: nothing of the playbook changes.
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so procedure cannot run -- sign in under Settings");
  EXPECT_EQ(calls, std::vector<std::string>{"material"});

  // A reply that cannot be applied: the failure comes before pruning,
  // embedding and the time, so the retry is a whole pass.
  sign_in_with_key();
  calls.clear();
  applied = fail("no operations list");
  server.enqueue_for("procedure", Reply::json(200, chat_reply("{}")));
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no operations list");
  EXPECT_EQ(calls, (std::vector<std::string>{"material", "apply {}"}));
  EXPECT_EQ(s.get_string_setting("procedures_learned_at"), std::nullopt);
  EXPECT_EQ(changed, 0);
}

}  // namespace
