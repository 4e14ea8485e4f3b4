#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace child_process {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string system_text(int err) { return std::system_category().message(err); }

// Our environment with `extra` laid over it (same name: extra wins) and
// the names in `unset` left out.
std::vector<std::string> merged_env(const std::vector<std::string>& extra, const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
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

}  // namespace

Result<void> start(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = merged_env(options.env, options.unset_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  pid_t pid = 0;
  int rc = spawn(&pid, program.c_str(), &fa, argv.data(), envp.data());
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

  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = merged_env(options.env, options.unset_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  pid_t pid = 0;
  int rc = spawn(&pid, program.c_str(), &fa, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail("{}", system_text(rc));
  out_w.close();
  err_w.close();

  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool timed_out = false;
  bool unreadable = false;
  char buf[8192];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) {
      // Nothing more can be read: do not wait on a child that may never end.
      unreadable = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      std::string& sink = i == 0 ? outcome.out : outcome.err;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        size_t room = options.max_output > sink.size() ? options.max_output - sink.size() : 0;
        sink.append(buf, std::min<size_t>(room, static_cast<size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        fd.close();
      }
    }
  }
  if (timed_out || unreadable) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail("timed out");
  if (unreadable) return fail("its output could not be read");
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace child_process
