// Starting helper programs with posix_spawn (or fork and exec, to change
// user): pipes, a time-out, and nothing of ours but the standard streams.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <atomic>
#include <mutex>
#include <thread>

extern char** environ;

namespace child_process {

OwnGroupSpawn::OwnGroupSpawn() {
  posix_spawnattr_init(&attr_);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setpgroup(&attr_, 0);
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
}

OwnGroupSpawn::~OwnGroupSpawn() { posix_spawnattr_destroy(&attr_); }

namespace {

// How long output is still read once the child itself has ended.
constexpr std::chrono::milliseconds kExitGrace{200};
// The longest line a streaming read hands on.
constexpr size_t kMaxLine = size_t{4} << 20;

struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string system_text(int err) { return std::system_category().message(err); }

// Our environment (none of it when `clear`) with `extra` laid over it
// (same name: extra wins) and the names in `unset` left out.
std::vector<std::string> merged_env(const std::vector<std::string>& extra, const std::vector<std::string>& unset,
                                    bool clear) {
  std::vector<std::string> out;
  for (char** e = clear ? nullptr : environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
    for (const auto& u : unset)
      if (u == name) replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Whatever a library of ours left open without close-on-exec (a socket, a
// pipe) stays ours: the child gets its three standard streams and nothing
// else. glibc closes the rest with close_range, or walks /proc/self/fd.
void keep_only_standard_streams(posix_spawn_file_actions_t* fa) { posix_spawn_file_actions_addclosefrom_np(fa, 3); }

// The same between fork and exec, where only async-signal-safe calls are
// allowed: every descriptor from 3 up but `keep` (which closes on exec by
// itself) is closed with close_range; without it, by walking /proc/self/fd;
// without that, by closing every number below `limit`.
void close_all_above_two_but(int keep, long limit) {
  const unsigned k = static_cast<unsigned>(keep);
  bool done = k < 3 ? ::syscall(SYS_close_range, 3u, ~0u, 0u) == 0
                    : (k == 3 || ::syscall(SYS_close_range, 3u, k - 1, 0u) == 0) &&
                          ::syscall(SYS_close_range, k + 1, ~0u, 0u) == 0;
  if (done) return;
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    struct Entry {  // the kernel's linux_dirent64
      uint64_t ino;
      int64_t off;
      unsigned short reclen;
      unsigned char type;
      char name[1];
    };
    // Closing while reading the folder may skip entries: it is read again
    // from the start until a whole pass finds nothing left to close.
    alignas(8) char buf[4096];
    bool walked = false;
    for (bool again = true; again;) {
      again = false;
      ::lseek(dir, 0, SEEK_SET);
      long got;
      while ((got = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
        for (long at = 0; at < got;) {
          const auto* e = reinterpret_cast<const Entry*>(buf + at);
          at += e->reclen;
          const char* c = e->name;
          if (*c < '0' || *c > '9') continue;
          int fd = 0;
          for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
          if (fd < 3 || fd == keep || fd == dir) continue;
          ::close(fd);
          again = true;
        }
      }
      if (got < 0) break;
      walked = !again;
    }
    ::close(dir);
    if (walked) return;
  }
  for (long fd = 3; fd < limit; ++fd)
    if (fd != keep) ::close(static_cast<int>(fd));
}

// posix_spawnp with an empty signal mask: the child must not inherit
// signals some thread of ours blocks. The error is errno's value.
int spawn(pid_t* pid, const char* program, const posix_spawn_file_actions_t* fa, char* const argv[],
          char* const envp[]) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(pid, program, fa, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The argument and environment arrays of one start, built in place (the
// pointers point into the texts, so it is never copied or moved).
struct Command {
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  Command(const std::string& program, const std::vector<std::string>& args, const Options& options)
      : argv_text{program}, env_text(merged_env(options.env, options.unset_env, options.clear_env)) {
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
};

// stdin from /dev/null, stdout and stderr into the pipes, the start folder.
void piped_io(posix_spawn_file_actions_t* fa, int out_w, int err_w, const std::string& cwd) {
  posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa, out_w, 1);
  posix_spawn_file_actions_adddup2(fa, err_w, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, cwd.c_str());
  keep_only_standard_streams(fa);
}

// fork and exec as another user and group (posix_spawn cannot change
// them). Between fork and exec only async-signal-safe calls; the ids are
// set with raw system calls, since glibc's wrappers would try to reach the
// threads the parent had. The error is errno's value.
int spawn_as(pid_t* pid, const char* program, char* const argv[], char* const envp[], int out_w, int err_w,
             const std::string& cwd, const Options& options) {
  if (!std::string_view(program).contains('/')) return ENOENT;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();
  const long uid = options.uid ? static_cast<long>(*options.uid) : -1;
  const long gid = options.gid ? static_cast<long>(*options.gid) : -1;
  rlimit files{};
  const long limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    bool ok = in >= 0 && ::dup2(in, 0) == 0 && ::dup2(out_w, 1) == 1 && ::dup2(err_w, 2) == 2;
    if (in > 2) ::close(in);
    close_all_above_two_but(report[1], limit);
    ok = ok && (!dir || ::chdir(dir) == 0);
    ok = ok && ::syscall(SYS_setgroups, 0, nullptr) == 0;
    ok = ok && (gid < 0 || ::syscall(SYS_setresgid, gid, gid, gid) == 0);
    ok = ok && (uid < 0 || ::syscall(SYS_setresuid, uid, uid, uid) == 0);
    if (ok) ::execve(program, argv, envp);
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int e = 0;
  ssize_t got;
  while ((got = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return e != 0 ? e : ECHILD;
  }
  *pid = child;
  return 0;
}

constexpr std::string_view kRunOnly = "running as another user works only for a program run to its end";

}  // namespace

Result<void> start(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  if (options.uid || options.gid) return fail("{}", kRunOnly);
  Command cmd(program, args, options);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  keep_only_standard_streams(&fa);
  pid_t pid = 0;
  int rc = spawn(&pid, program.c_str(), &fa, cmd.argv.data(), cmd.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail("{}", system_text(rc));
  // Nobody waits for it; a detached waiter reaps it so it leaves no zombie.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // It runs all the same; only its exit status stays unread.
  }
  return {};
}

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  Fd out_r, out_w, err_r, err_w;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("{}", system_text(errno));
  out_r.fd = p[0];
  out_w.fd = p[1];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("{}", system_text(errno));
  err_r.fd = p[0];
  err_w.fd = p[1];

  Command cmd(program, args, options);
  pid_t pid = 0;
  int rc = 0;
  if (options.uid || options.gid) {
    rc = spawn_as(&pid, program.c_str(), cmd.argv.data(), cmd.envp.data(), out_w.fd, err_w.fd, options.cwd, options);
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    piped_io(&fa, out_w.fd, err_w.fd, options.cwd);
    rc = spawn(&pid, program.c_str(), &fa, cmd.argv.data(), cmd.envp.data());
    posix_spawn_file_actions_destroy(&fa);
  }
  if (rc != 0) return fail("{}", system_text(rc));
  out_w.close();
  err_w.close();

  Outcome outcome;
  // A process descriptor wakes the poll when the child ends; without one
  // (an old kernel) the loop checks on a short tick instead.
  Fd exit_fd;
  exit_fd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::optional<std::chrono::steady_clock::time_point> grace_end;
  bool exited = false;
  int status = 0;
  bool timed_out = false;
  bool unreadable = false;
  char buf[8192];
  while (true) {
    if (!exited) {
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid || (got < 0 && errno == ECHILD)) {
        exited = true;
        if (got < 0) status = 0;
        // A grandchild may hold the pipes long after the child is gone:
        // read what is already there, briefly, then stop.
        grace_end = std::chrono::steady_clock::now() + kExitGrace;
        exit_fd.close();
      }
    }
    if (exited && out_r.fd < 0 && err_r.fd < 0) break;
    const auto now = std::chrono::steady_clock::now();
    const auto end = exited ? *grace_end : deadline;
    if (now >= end) {
      timed_out = !exited;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + std::chrono::milliseconds(1);
    const int tick = !exited && exit_fd.fd < 0 ? 50 : 1000;
    pollfd fds[3] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {exit_fd.fd, POLLIN, 0}};
    int n = ::poll(fds, 3, static_cast<int>(std::min<int64_t>(left.count(), tick)));
    if (n < 0 && errno != EINTR) {
      // Nothing more can be read: do not wait on a child that may never end.
      unreadable = true;
      break;
    }
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      std::string& sink = i == 0 ? outcome.out : outcome.err;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        size_t room = options.max_output > sink.size() ? options.max_output - sink.size() : 0;
        const size_t kept = std::min<size_t>(room, static_cast<size_t>(got));
        sink.append(buf, kept);
        if (i == 0 && kept < static_cast<size_t>(got)) outcome.out_cut = true;
      } else if (got == 0 || errno != EINTR) {
        fd.close();
      }
    }
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timed_out) return fail("timed out");
  if (unreadable) return fail("its output could not be read");
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace child_process

namespace child_process {

struct Streaming::Inner {
  Fd out;
  Fd err;
  Fd exit_fd;
  std::string pending;
  // The start of `pending` known to hold no line feed; whether its line is
  // one too long to keep, being dropped.
  size_t searched = 0;
  bool skipping = false;
  bool out_ended = false;
  bool leader_gone = false;
  size_t max_err = 0;
  mutable std::mutex err_mutex;
  std::string err_text;
  // Steady-clock nanoseconds after which the drain gives up; 0 while unset.
  std::atomic<int64_t> stop_at{0};
  std::thread err_thread;
  // Lets the drain read what is already on its way, then stops it: a
  // process that left the group may hold the pipe for ever.
  void finish_err() {
    stop_at = (std::chrono::steady_clock::now() + kExitGrace).time_since_epoch().count();
    if (err_thread.joinable()) err_thread.join();
  }
};

Result<std::unique_ptr<Streaming>> Streaming::start(const std::string& program, const std::vector<std::string>& args,
                                                    const Options& options) {
  if (options.uid || options.gid) return fail("{}", kRunOnly);
  auto inner = std::make_unique<Inner>();
  Fd out_w, err_w;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("{}", system_text(errno));
  inner->out.fd = p[0];
  out_w.fd = p[1];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("{}", system_text(errno));
  inner->err.fd = p[0];
  err_w.fd = p[1];

  Command cmd(program, args, options);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  piped_io(&fa, out_w.fd, err_w.fd, options.cwd);
  // A group of its own: a stop reaches the test runners and servers it
  // starts, not only the tool.
  const OwnGroupSpawn attr;
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, attr.get(), cmd.argv.data(), cmd.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail("{}", system_text(rc));
  out_w.close();
  err_w.close();

  inner->exit_fd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  inner->max_err = options.max_output;
  Inner* in = inner.get();
  try {
    in->err_thread = std::thread([in] {
      char buf[8192];
      while (true) {
        const int64_t stop_at = in->stop_at.load();
        if (stop_at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > stop_at) break;
        pollfd fd{in->err.fd, POLLIN, 0};
        int n = ::poll(&fd, 1, 100);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        ssize_t got = ::read(in->err.fd, buf, sizeof buf);
        if (got > 0) {
          std::lock_guard lock(in->err_mutex);
          size_t room = in->max_err > in->err_text.size() ? in->max_err - in->err_text.size() : 0;
          in->err_text.append(buf, std::min<size_t>(room, static_cast<size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
          break;
        }
      }
    });
  } catch (const std::system_error&) {
    // Without a drain the tool could stall on a full pipe: end it.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail("could not read its output");
  }
  std::unique_ptr<Streaming> s(new Streaming());
  s->inner_ = std::move(inner);
  s->pid_ = pid;
  return s;
}

Streaming::~Streaming() {
  if (!inner_) return;
  if (!reaped_) reap();
  inner_->finish_err();
}

std::optional<std::string> Streaming::read_line() {
  constexpr size_t kChunk = 8192;
  Inner& in = *inner_;
  std::optional<std::chrono::steady_clock::time_point> grace_end;
  char buf[kChunk];
  while (true) {
    if (auto nl = in.pending.find('\n', in.searched); nl != std::string::npos) {
      std::string line = in.pending.substr(0, nl);
      in.pending.erase(0, nl + 1);
      in.searched = 0;
      const bool skipped = in.skipping;
      in.skipping = false;
      if (skipped) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    in.searched = in.pending.size();
    if (in.pending.size() > kMaxLine) {
      // Too long to hold: dropped up to its line feed, whole, rather than
      // handed on in pieces that could each end inside a character.
      in.pending.clear();
      in.searched = 0;
      in.skipping = true;
    }
    if (in.out_ended) {
      if (in.pending.empty() || in.skipping) return std::nullopt;
      std::string rest = std::move(in.pending);
      in.pending.clear();
      return rest;
    }
    if (in.leader_gone && !grace_end) grace_end = std::chrono::steady_clock::now() + kExitGrace;
    int wait_ms = in.exit_fd.fd < 0 && !in.leader_gone ? 50 : 1000;
    if (grace_end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*grace_end - std::chrono::steady_clock::now());
      // The tool has ended; something it left behind still holds the pipe.
      if (left.count() <= 0) {
        in.out_ended = true;
        continue;
      }
      wait_ms = static_cast<int>(left.count()) + 1;
    }
    pollfd fds[2] = {{in.out.fd, POLLIN, 0}, {in.leader_gone ? -1 : in.exit_fd.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno != EINTR) {
      in.out_ended = true;
      continue;
    }
    if (!in.leader_gone) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
        in.leader_gone = true;
    }
    if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    ssize_t got = ::read(in.out.fd, buf, sizeof buf);
    if (got > 0) in.pending.append(buf, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR) in.out_ended = true;
  }
}

std::string Streaming::err_text() const {
  std::lock_guard lock(inner_->err_mutex);
  return inner_->err_text;
}

int Streaming::wait_exit() {
  if (exited_) return exit_code_;
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  exited_ = true;
  exit_code_ = rc == 0 && info.si_code == CLD_EXITED ? info.si_status : -1;
  return exit_code_;
}

void Streaming::reap() {
  if (reaped_) return;
  // What the tool left running in its group goes with it; the leader is
  // still unreaped, so the group's id cannot belong to anyone else yet.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!exited_) {
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  reaped_ = true;
  inner_->finish_err();
}

bool Streaming::signal_group(int sig) {
  if (reaped_) return false;
  return ::kill(-pid_, sig) == 0;
}

}  // namespace child_process
