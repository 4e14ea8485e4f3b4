// The real program headless with a stand-in coding tool on PATH: the tool,
// run by coding_status for its version and its sign-in, finds its three
// standard streams open and nothing of the program's (not the page
// server's listener, not a model connection, not a pipe).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/app/child.h"

namespace {

using namespace testapp;

// The descriptor numbers of an `ls -l /proc/self/fd` listing.
std::vector<int> fd_numbers(const std::string& listing) {
  std::vector<int> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t start = line.rfind(' ', arrow - 1);
    out.push_back(std::stoi(line.substr(start + 1, arrow - start - 1)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ChildDescriptorsProgram, ACodingToolTheProgramRunsHoldsNoneOfItsDescriptors) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  // Each call leaves the tool's own listing, named by its first argument.
  const fs::path tool = home.root() / ".local/bin/claude";
  testsupport::write_file(tool, "#!/bin/sh\necho 'Claude 9.9'\nexec ls -l /proc/self/fd > \"$HOME/fds$1\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, backend_env(backend));
  const uint16_t port = ready_port(child);
  const auto r = invoke(port, token_of(home), "coding_status");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("Claude 9.9"), std::string::npos) << r.body;
  for (const char* call : {"fds--version", "fdsauth"}) {
    const std::string listing = testsupport::slurp(home.root() / call);
    // 0 /dev/null, 1 the listing, 2 the program's pipe, 3 the folder ls reads.
    EXPECT_EQ(fd_numbers(listing), (std::vector<int>{0, 1, 2, 3})) << call << ":\n" << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << call << ":\n" << listing;
  }
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
