// A coding job's report to the back end: what the job said, its summary and
// its diff leave the machine scrubbed, and the egress log shows the report
// as it was sent.
#include "core/egress.h"
#include "tests/agents/coding_fixture.h"

namespace {

using namespace coding_test;

TEST_F(CodingBench, AReportLeavesScrubbedAndIsOnTheEgressLog) {
  egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
  const std::string mail = "priya.sharma@example.com";
  const std::string card = "4111 1111 1111 1111";
  coding::report("a1", "j1",
                 {json{{"kind", "say"}, {"text", "Wrote to " + mail}},
                  json{{"kind", "done"},
                       {"ok", true},
                       {"text", "Billing uses " + card},
                       {"diff", "+const owner = \"" + mail + "\";\n+// card " + card + "\n"}}});

  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  const std::string sent = r[0].dump();
  for (const auto& secret : {mail, card, std::string("4111111111111111")})
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret << " in " << sent;
  // The words around them, and the members that are not text, go as they were.
  EXPECT_NE(r[0]["events"][0]["text"].get<std::string>().find("Wrote to "), std::string::npos);
  EXPECT_NE(r[0]["events"][1]["diff"].get<std::string>().find("+const owner = "), std::string::npos);
  EXPECT_EQ(r[0]["events"][1]["kind"], "done");
  EXPECT_EQ(r[0]["job_id"], "j1");

  std::vector<egress::Pending> rows;
  egress::flush_with([&](const egress::Pending& p) { rows.push_back(p); }, [](int64_t) {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].purpose, "coding_report");
  EXPECT_EQ(rows[0].destination, std::string(egress::kBackEnd));
  EXPECT_EQ(json::parse(rows[0].body), r[0]) << "the log shows the body as it was sent";
  EXPECT_EQ(rows[0].body.find("tok"), std::string::npos) << "no session token";
}

}  // namespace
