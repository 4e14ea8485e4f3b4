// Helper programs: arguments reach the program untouched (no shell), and
// its folder, environment, output and exit code come back as they were,
// even when it leaves a process behind that holds its output open; none of
// our descriptors but the standard streams reaches it.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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

// What a library leaves open without close-on-exec: a listening socket and
// both ends of a pipe.
struct LeftOpen {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2] = {-1, -1};
  LeftOpen() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(listener, 4);
    if (::pipe(pipe_fds) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  }
  ~LeftOpen() {
    for (int fd : {listener, pipe_fds[0], pipe_fds[1]})
      if (fd >= 0) ::close(fd);
  }
};

// The numbers `ls /proc/self/fd` printed, one a line.
std::vector<int> fd_numbers(const std::string& listing) {
  std::vector<int> out;
  std::istringstream in(listing);
  for (int n; in >> n;) out.push_back(n);
  return out;
}

// What a program started with `start` writes into a FIFO, read to its end
// (bounded: a child that never writes fails the test, it does not hang it).
Result<std::string> started_output(const std::string& script) {
  char tmpl[] = "/tmp/quillet-fds-XXXXXX";
  if (!::mkdtemp(tmpl)) return fail("no folder");
  const std::filesystem::path dir = tmpl;
  const std::string fifo = dir / "out";
  struct Gone {
    std::filesystem::path dir;
    ~Gone() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } gone{dir};
  if (::mkfifo(fifo.c_str(), 0600) != 0) return fail("no fifo");
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("fifo not open");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  TRY(child_process::start("/bin/sh", {"-c", script, "sh", fifo}));
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) out.append(buf, static_cast<size_t>(got));
    // Read only once poll said so: an end before any writer came is not one.
    else if (got == 0) return out;
  }
  return fail("the child wrote nothing");
}

// Each way of starting a program: the child lists its own descriptors and
// finds its three standard streams and the folder it is reading, nothing of
// the socket and pipe left open in the parent.
TEST(ChildProcess, NoStarterHandsOnMoreThanTheStandardStreams) {
  LeftOpen left;
  ASSERT_GE(left.listener, 3);
  ASSERT_GE(left.pipe_fds[1], 3);
  struct Case {
    const char* starter;
    std::function<Result<std::string>()> listing;
  };
  const Case cases[] = {
      {"run", []() -> Result<std::string> { return TRY(child_process::run("ls", {"/proc/self/fd"})).out; }},
      {"run as a user",
       []() -> Result<std::string> {
         child_process::Options o;
         o.uid = ::getuid();
         o.gid = ::getgid();
         return TRY(child_process::run("/bin/ls", {"/proc/self/fd"}, o)).out;
       }},
      {"streaming",
       []() -> Result<std::string> {
         auto s = TRY(child_process::Streaming::start("ls", {"/proc/self/fd"}));
         std::string out;
         while (auto line = s->read_line()) out += *line + "\n";
         s->reap();
         return out;
       }},
      // Its output is ours; the listing goes into a FIFO instead.
      {"start", [] { return started_output("exec ls /proc/self/fd > \"$1\""); }},
  };
  for (const auto& c : cases) {
    // Only a privileged caller changes ids.
    if (std::string_view(c.starter) == "run as a user" && ::geteuid() != 0) continue;
    auto listing = c.listing();
    ASSERT_TRUE(listing) << c.starter << ": " << listing.error();
    // 3 is the folder ls reads: the lowest number free, so nothing else is.
    EXPECT_EQ(fd_numbers(*listing), (std::vector<int>{0, 1, 2, 3})) << c.starter << ":\n" << *listing;
  }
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
