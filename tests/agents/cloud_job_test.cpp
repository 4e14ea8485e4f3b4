// The saved cloud coding job: written in field order, read back by member
// name whatever the order, extra members dropped, a record missing a
// required member refused.
#include <gtest/gtest.h>

#include "agents/cloud_job.h"

namespace {

using cloud_coding::read_cloud_job;

TEST(CloudJob, WritesInOrderAndReadsBackByName) {
  cloud_coding::CloudJob job{"ag", "j1", "copilot", "ann/site", "Fix the header", "42", std::nullopt, 7};
  const std::string written = cloud_coding::cloud_job_json(job).dump();
  EXPECT_EQ(written, R"({"agent_id":"ag","job_id":"j1","service":"copilot","repo":"ann/site",)"
                     R"("task":"Fix the header","remote_id":"42","url":null,"started_ms":7})");
  auto back = read_cloud_job(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(cloud_coding::cloud_job_json(*back).dump(), written);

  // Another order, an extra member and a page.
  auto other = read_cloud_job(R"({"started_ms":9,"url":"https://example.com/t","extra":{"a":1},"remote_id":"task_1",)"
                              R"("task":"t","repo":"r","service":"codex","job_id":"j2","agent_id":"ag"})");
  ASSERT_TRUE(other);
  EXPECT_EQ(cloud_coding::cloud_job_json(*other).dump(),
            R"({"agent_id":"ag","job_id":"j2","service":"codex","repo":"r","task":"t","remote_id":"task_1",)"
            R"("url":"https://example.com/t","started_ms":9})");
}

TEST(CloudJob, RefusesRecordsThatAreNotWhole) {
  auto record = [](const std::string& remote_id, const std::string& started) {
    return R"({"agent_id":"ag","job_id":"j","service":"s","repo":"r","task":"t","remote_id":)" + remote_id +
           R"(,"started_ms":)" + started + "}";
  };
  const std::string refused[] = {
      "not json",
      "[]",
      R"({"agent_id":"ag","job_id":"j","service":"s","repo":"r","task":"t","remote_id":"x"})",   // no start
      R"({"agent_id":"ag","job_id":"j","service":"s","repo":"r","remote_id":"x","started_ms":1})",  // no task
      record(R"("")", "1"),
      record('"' + std::string(201, 'x') + '"', "1"),
      record(R"("x")", "1.5"),
      record("7", "1"),
  };
  for (const auto& text : refused) EXPECT_FALSE(read_cloud_job(text)) << text;
  EXPECT_TRUE(read_cloud_job(record('"' + std::string(200, 'x') + '"', "1")));
}

}  // namespace
