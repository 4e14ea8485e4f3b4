#pragma once
// Helper daemons for tests (a bus, a mock service, a display): started with
// an argument list, standard input from a text, standard output to a pipe
// or /dev/null; stopped with SIGTERM and reaped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/child_process.h"

extern char** environ;

namespace testsupport {

inline pid_t spawn_daemon(std::vector<std::string> args, const std::string& input = "", int out_fd = -1) {
  int in[2];
  if (pipe(in) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  return pid;
}

inline void stop_daemon(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A started daemon that is stopped when it goes out of scope, so a test
// that fails half-way leaves no process behind.
class Daemon {
 public:
  explicit Daemon(pid_t pid = 0) : pid_(pid) {}
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() { stop(); }
  void stop() {
    stop_daemon(pid_);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

// Starts a daemon that prints one line (an address, a display number) and
// returns it.
inline std::string spawn_and_read_line(std::vector<std::string> args, pid_t& pid) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid = spawn_daemon(std::move(args), "", out[1]);
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  return line;
}

// Waits (up to 20 s) until a name has an owner on the session bus, or with
// `owned` false until it has none.
inline bool wait_for_name(const std::string& name, bool owned = true) {
  for (int i = 0; i < 400; ++i) {
    auto r = child_process::run("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                          "--", name});
    if (r && r->exit_code == 0 && (r->out.find("true") != std::string::npos) == owned) return true;
    usleep(50'000);
  }
  return false;
}

}  // namespace testsupport
