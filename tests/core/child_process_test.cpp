// Helper programs: arguments reach the program untouched (no shell), and
// its folder, environment, output and exit code come back as they were.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ChildProcess, ArgumentsFolderAndEnvironmentReachTheProgramAsGiven) {
  const std::string tricky = "a b; echo hacked $(id) `id` | cat > /tmp/x '\"";
  auto r = child_process::run("printf", {"%s|", tricky, "--help"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, tricky + "|--help|");

  child_process::Options o;
  o.cwd = "/usr";
  o.env = {"QUILLET_CHILD_TEST=one two", "HOME=/nowhere"};
  r = child_process::run("sh", {"-c", "pwd; echo \"$QUILLET_CHILD_TEST\"; echo \"$HOME\"; echo oops >&2; exit 3"}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "/usr\none two\n/nowhere\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exit_code, 3);

  // Input is empty, so a program that reads it ends at once.
  r = child_process::run("cat", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
}

TEST(ChildProcess, LongOutputIsCappedAndMissingProgramsFail) {
  child_process::Options o;
  o.max_output = 10;
  auto r = child_process::run("seq", {"1", "100000"}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "1\n2\n3\n4\n5\n");
  EXPECT_EQ(r->exit_code, 0);

  EXPECT_FALSE(child_process::run("quillet-no-such-program", {}));
  o.cwd = "/no/such/folder";
  EXPECT_FALSE(child_process::run("true", {}, o));
}

}  // namespace
