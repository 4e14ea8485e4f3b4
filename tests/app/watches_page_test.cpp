// The watches page in headless Chromium against scripted replies, driven
// by keyboard in light and dark (tests/node/watches.test.mjs).
#include <gtest/gtest.h>

#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;

TEST(Pages, WatchesPageAddsSwitchesDeclinesAndSignsInByKeyboardInChromium) {
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  if (!have("node")) GTEST_SKIP() << "node is not installed (scripts/deps.sh installs it)";
  ASSERT_TRUE(fs::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  auto [status, out] = shell_output("cd '" + kNodeDir + "' && timeout 300 node --test watches.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
