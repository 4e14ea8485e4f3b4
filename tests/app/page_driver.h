#pragma once
// The real program's headless transport for the page drivers of tests/node:
// where a driver finds the pages, and the one JSON object it printed of
// what it saw there.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace testapp {

inline const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";

// A driver needs the session bus the program keeps its keys on, Chromium,
// node and the drivers' packages.
#define NEED_PAGE_DRIVER()                                                                                            \
  do {                                                                                                                \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";      \
    if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh"; \
    ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh"; \
  } while (0)

struct PageDriver {
  testsupport::TempHome& home;
  Child& app;
  std::string base;
  std::string token;
  PageDriver(testsupport::TempHome& h, Child& c) : home(h), app(c) {
    base = "http://127.0.0.1:" + app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)");
    app.wait_for(R"(\+\d+ ms setup ends)");
    std::ifstream(home.root() / ".local/share/Quillet/headless.token") >> token;
  }
  // What a driver of tests/node printed: its one JSON object.
  nlohmann::json run_driver(const std::string& driver, const std::string& more = "") {
    auto [status, out] =
        shell_output("cd '" + kNodeDir + "' && timeout 240 node " + driver + " '" + base + "' '" + token + "'" + more);
    EXPECT_EQ(status, 0) << out;
    try {
      return nlohmann::json::parse(out.substr(out.find("{\"problems\"")));
    } catch (const std::exception&) {
      ADD_FAILURE() << out;
      return {};
    }
  }
};

}  // namespace testapp
