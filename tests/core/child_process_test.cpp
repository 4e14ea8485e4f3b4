// Helper programs: arguments reach the program untouched (no shell), and
// its folder, environment, output and exit code come back as they were,
// even when it leaves a process behind that holds its output open.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_TRUE(r->out_cut);
  // Exactly as much as is kept is not cut.
  r = child_process::run("seq", {"1", "5"}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "1\n2\n3\n4\n5\n");
  EXPECT_FALSE(r->out_cut);

  EXPECT_FALSE(child_process::run("quillet-no-such-program", {}));
  o.cwd = "/no/such/folder";
  EXPECT_FALSE(child_process::run("true", {}, o));
}

TEST(ChildProcess, AnEmptyEnvironmentAndAnotherUser) {
  child_process::Options o;
  o.clear_env = true;
  o.env = {"QUILLET_CHILD_TEST=only"};
  auto r = child_process::run("/usr/bin/env", {}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "QUILLET_CHILD_TEST=only\n");

  // The ids change only for a privileged caller; anyone else is refused
  // rather than run as themselves.
  o.env = {"PATH=/usr/bin:/bin"};
  o.cwd = "/usr";
  o.uid = 65534;
  o.gid = 65534;
  r = child_process::run("/bin/sh", {"-c", "id -u; id -G; pwd; echo oops >&2; exit 4"}, o);
  if (::geteuid() == 0) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "65534\n65534\n/usr\n");
    EXPECT_EQ(r->err, "oops\n");
    EXPECT_EQ(r->exit_code, 4);
  } else {
    EXPECT_FALSE(r);
  }
  EXPECT_FALSE(child_process::run("sh", {"-c", "true"}, o)) << "a name, not a path";
  EXPECT_FALSE(child_process::run("/no/such/program", {}, o));
  EXPECT_FALSE(child_process::start("/bin/true", {}, o));
  EXPECT_FALSE(child_process::Streaming::start("/bin/true", {}, o));
}

// The background job writes its pid to a file, so the test ends it
// whatever run() did and leaves nothing running.
class LeftBehind {
 public:
  LeftBehind() {
    char tmpl[] = "/tmp/quillet-child-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
  }
  ~LeftBehind() {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    if (in >> pid && pid > 1) ::kill(pid, SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string pid_file() const { return dir_ / "pid"; }

 private:
  std::filesystem::path dir_;
};

TEST(ChildProcess, AProcessLeftBehindKeepsNeitherTheResultNorTheCaller) {
  struct Case {
    const char* script;
    int exit_code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"sleep 30 & echo $! > \"$1\"; echo done", 0, "done\n", ""},
      {"sleep 30 & echo $! > \"$1\"; echo partly; echo why >&2; exit 4", 4, "partly\n", "why\n"},
  };
  for (const auto& c : cases) {
    LeftBehind job;
    child_process::Options o;
    o.timeout = std::chrono::seconds(5);
    auto r = child_process::run("sh", {"-c", c.script, "sh", job.pid_file()}, o);
    ASSERT_TRUE(r) << c.script << ": " << r.error();
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
  }
}

// Lines come whole, however long, up to 4 MiB: a longer one is dropped to
// its line feed and the reading goes on after it.
TEST(ChildProcess, AStreamedLineComesWholeAndAnOverlongOneIsSkipped) {
  const std::string script =
      "printf x; yes 'é' | head -n 10000 | tr -d '\\n'; echo; echo after\r\n"
      "head -c 5000000 /dev/zero | tr '\\0' y; echo; printf last";
  auto run = child_process::Streaming::start("/bin/sh", {"-c", script});
  ASSERT_TRUE(run) << run.error();
  std::string accents;
  for (int i = 0; i < 10000; ++i) accents += "é";
  std::vector<std::string> lines;
  while (auto line = (*run)->read_line()) lines.push_back(std::move(*line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "x" + accents);
  EXPECT_EQ(lines[1], "after");
  EXPECT_EQ(lines[2], "last");
  EXPECT_EQ((*run)->wait_exit(), 0);
  (*run)->reap();
}

TEST(ChildProcess, AProgramThatClosesItsOutputStillTimesOut) {
  child_process::Options o;
  o.timeout = std::chrono::milliseconds(300);
  auto r = child_process::run("sh", {"-c", "exec >&- 2>&- sleep 30"}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out");
}

}  // namespace
