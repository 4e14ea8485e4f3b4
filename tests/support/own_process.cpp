// Runs one test again in a child of the test program (see own_process.h),
// and ends whatever that child started once it has ended.
#include "support/own_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/child_process.h"

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Names the test the child is to run itself.
constexpr const char* kTestVar = "QUILLET_OWN_PROCESS_TEST";
// Longer than any one test takes; a child still running then is killed.
constexpr auto kLongest = std::chrono::minutes(10);

std::string current_test() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return {};
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The test whose child has already run, so that a fixture's SetUp and the
// test's body both return; forgotten when the test ends (a repeated run
// runs it again).
class RanTests : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo&) override { ran.clear(); }
  std::string ran;
};

RanTests& ran_tests() {
  static RanTests* listener = [] {
    auto* l = new RanTests;
    testing::UnitTest::GetInstance()->listeners().Append(l);  // gtest owns it
    return l;
  }();
  return *listener;
}

// This process's children, found by their parent in /proc.
std::set<pid_t> children() {
  std::set<pid_t> out;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read by line: a process that ends while it is read fails the read
    // with ESRCH, which a stream buffer iterator would throw.
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (command) state ppid ...": the command may hold spaces and ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) {
      out.insert(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return out;
}

// Kills and reaps what the child left that moved out of its process group
// (a group or session of its own) and so came to this process, the
// nearest subreaper, when the child ended. Killing one can hand on its own
// children, so it goes on until no new one is left.
void end_orphans(const std::set<pid_t>& before) {
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> left;
    for (pid_t p : children())
      if (!before.contains(p)) left.push_back(p);
    if (left.empty()) return;
    for (pid_t p : left) {
      if (getpgid(p) == p) kill(-p, SIGKILL);
      kill(p, SIGKILL);
    }
    for (pid_t p : left) waitpid(p, nullptr, 0);
  }
}

std::vector<std::string> child_environment(const std::string& test) {
  // The child runs its one test once, whole, and writes no report over the
  // program's.
  static const char* const kDropped[] = {kTestVar,          "GTEST_OUTPUT",      "GTEST_FILTER",
                                         "GTEST_REPEAT",    "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS",
                                         "GTEST_SHARD_STATUS_FILE"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const char* d : kDropped) dropped = dropped || key == d;
    if (!dropped) env.push_back(entry);
  }
  env.push_back(std::string(kTestVar) + "=" + test);
  return env;
}

// How the child ended, in words; empty when it passed.
std::string trouble(int status, bool timed_out) {
  if (timed_out) return "was still running after 10 minutes and was killed";
  if (WIFSIGNALED(status)) return std::string("died of signal ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return {};
}

}  // namespace

bool ran_in_own_process() {
  const std::string test = current_test();
  if (test.empty()) return false;
  if (const char* mine = std::getenv(kTestVar); mine && test == mine) {
    // The child goes with the test program, should that be stopped.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return false;
  }
  RanTests& ran = ran_tests();
  if (ran.ran == test) return true;
  ran.ran = test;

  char report_path[] = "/tmp/quillet-own-process-XXXXXX";
  const int report_fd = mkstemp(report_path);
  if (report_fd < 0) {
    ADD_FAILURE() << "no report file for " << test << "'s own process: " << strerror(errno);
    return true;
  }
  close(report_fd);
  std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test,
                                "--gtest_also_run_disabled_tests", std::string("--gtest_output=xml:") + report_path};
  std::vector<std::string> env = child_environment(test);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::cout << "[own process] " << test << " starts" << std::endl;
  std::fflush(stdout);
  std::fflush(stderr);
  // What the child leaves outside its group comes here when it ends.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::set<pid_t> before = children();
  pid_t pid = -1;
  // The running program itself, also when it has been built again since.
  const int spawned = [&] {
    const child_process::OwnGroupSpawn attr;
    return posix_spawn(&pid, "/proc/self/exe", nullptr, attr.get(), argv.data(), envp.data());
  }();
  if (spawned != 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::remove(report_path);
    ADD_FAILURE() << test << "'s own process would not start: " << strerror(spawned);
    return true;
  }

  bool timed_out = false;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const auto end = std::chrono::steady_clock::now() + kLongest;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd fd{pidfd, POLLIN, 0};
      const int n = poll(&fd, 1, static_cast<int>(left.count()));
      if (n > 0) break;
      if (n < 0 && errno != EINTR) break;
    }
    close(pidfd);
  }
  if (timed_out) kill(-pid, SIGKILL);
  // The child is waited for but left unreaped while its group is killed,
  // so the group's number cannot have gone to another process.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end_orphans(before);
  prctl(PR_SET_CHILD_SUBREAPER, 0);

  std::ifstream report_file(report_path);
  const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
  std::remove(report_path);
  const std::string why = trouble(status, timed_out);
  std::cout << "[own process] " << test << " ends" << (why.empty() ? "" : ": " + why) << std::endl;
  if (why.empty() && report.find("<testsuites tests=\"1\"") == std::string::npos) {
    ADD_FAILURE() << test << "'s own process ran no test of that name";
  } else if (!why.empty()) {
    ADD_FAILURE() << test << " failed in a process of its own (pid " << pid << "), which " << why
                  << "; its output is above, after \"[own process] " << test << " starts\"";
  } else if (report.find("<skipped") != std::string::npos) {
    GTEST_MESSAGE_("skipped in a process of its own: the reason is in its output above",
                   testing::TestPartResult::kSkip);
  }
  return true;
}

}  // namespace testsupport
