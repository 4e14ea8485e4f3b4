// The video editor page in headless Chromium against scripted replies
// (tests/node/edits.test.mjs).
#include <gtest/gtest.h>

#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace {

TEST(EditsPage, ConnectsAndBringsClipsInByKeyboardInChromium) {
  const std::string node_dir = std::string(QUILLET_TESTS_DIR) + "/node";
  if (!testapp::have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  if (!testapp::have("node")) GTEST_SKIP() << "node is not installed (scripts/deps.sh installs it)";
  ASSERT_TRUE(std::filesystem::exists(node_dir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  auto [status, out] = testapp::shell_output("cd '" + node_dir + "' && timeout 300 node --test edits.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
