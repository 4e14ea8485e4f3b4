// The agents page in headless Chromium against scripted replies
// (tests/node/agents.test.mjs): made, talked to and steered by keyboard
// alone, light and dark, agents' text shown as text.
#include <gtest/gtest.h>

#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

TEST(AgentsPage, MakesTalksToAndSteersAnAgentByKeyboardInChromium) {
  if (!testapp::have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  if (!testapp::have("node")) GTEST_SKIP() << "node is not installed (scripts/deps.sh installs it)";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  auto [status, out] = testapp::shell_output("cd '" + testapp::kNodeDir + "' && timeout 300 node --test agents.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
