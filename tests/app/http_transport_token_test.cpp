// The headless transport's token file: it appears whole, readable by the
// user alone, and a file or link left at its place by an earlier run is
// replaced, never followed or written through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/headless_shell.h"
#include "app/http_transport.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;

TEST(HttpTransportToken, AppearsWholeForTheUserAloneAndReplacesWhatWasLeftThere) {
  testsupport::TempHome home;
  const fs::path victim = home.root() / "victim.txt";
  std::ofstream(victim) << "keep me\n";
  for (const bool leave_link : {true, false}) {
    SCOPED_TRACE(leave_link ? "a link left at the token's place" : "a dead token left there");
    const fs::path dir = home.root() / (leave_link ? "a" : "b");
    fs::create_directories(dir);
    const fs::path token_file = dir / "headless.token";
    if (leave_link) fs::create_symlink(victim, token_file);
    else std::ofstream(token_file) << "dead-token\n";

    shell::HeadlessApp app;
    auto transport = shell::HttpTransport::start(app, 0, token_file);
    ASSERT_TRUE(transport) << transport.error();
    EXPECT_FALSE(fs::is_symlink(token_file));
    struct stat st {};
    ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string token;
    std::getline(std::ifstream(token_file), token);
    EXPECT_GE(token.size(), 32u);
    EXPECT_NE(token, "dead-token");
    // Only the token file is left in its folder: no half-written copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    (*transport)->stop();
  }
  std::string kept;
  std::getline(std::ifstream(victim), kept);
  EXPECT_EQ(kept, "keep me");
}

}  // namespace
