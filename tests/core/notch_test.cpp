// The notch notices' payloads: optional members left out when absent.
#include <gtest/gtest.h>

#include "core/notch.h"

namespace {

TEST(Notch, PrepInfoSharesTheNoticePayload) {
  std::vector<std::pair<std::string, std::string>> sent;
  notch::EmitFn emit = [&](std::string_view event, const std::string& payload) {
    sent.emplace_back(std::string(event), payload);
  };
  notch::info_for_prep(emit, "Prep ready", "Call with Rezi at 4", "prep-1");
  notch::notify(emit, "task", "Nimbo noticed a task", "Done: x");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "notch-notify");
  EXPECT_EQ(sent[0].second,
            R"({"kind":"info","title":"Prep ready","body":"Call with Rezi at 4","prep_task_id":"prep-1","stay_ms":30000})");
  EXPECT_EQ(sent[1].second, R"({"kind":"task","title":"Nimbo noticed a task","body":"Done: x"})");
}

}  // namespace
