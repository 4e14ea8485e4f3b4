// A check-in proposal sent back over the real program's POST /invoke: a
// malformed one is refused with the reader's words before anything runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(CheckinApplyProgram, AProposalWithoutOutcomeIsRefusedAndAWholeOneRuns) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  Child child({"--headless"}, {});
  const uint16_t port = ready_port(child);
  const std::string token = token_of(home);

  Response r = invoke(port, token, "checkin_apply",
                      json::parse(R"({"taskId": "gone", "line": "it went fine", "proposal": {"done": [], "new": []}})"));
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(json::parse(r.body), "invalid args `proposal` for command `checkin_apply`: missing field `outcome`");

  // A loop that is gone is not an error: the reading is taken and nothing
  // is left to change.
  r = invoke(port, token, "checkin_apply",
             json::parse(R"({"taskId": "gone", "line": "it went fine",
                             "proposal": ["happened", null, null, [], [], null, null, null, null]})"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
