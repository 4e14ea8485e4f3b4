#pragma once
// Running a helper program (git and the like) to its end: an argument list,
// never a shell; no terminal input; its output read back; a time-out; when
// asked, an environment of its own and another user.
#include <spawn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace child_process {

// Spawn attributes for a child that leads a process group of its own (so a
// stop reaches what it starts too) with no signal blocked; let go with it.
class OwnGroupSpawn {
 public:
  OwnGroupSpawn();
  ~OwnGroupSpawn();
  OwnGroupSpawn(const OwnGroupSpawn&) = delete;
  OwnGroupSpawn& operator=(const OwnGroupSpawn&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct Options {
  // The folder the program starts in; empty keeps ours.
  std::string cwd;
  // "NAME=value" entries added to (or replacing those of) our environment.
  std::vector<std::string> env;
  // Names removed from the environment the program gets.
  std::vector<std::string> unset_env;
  // The program gets only `env`, none of ours.
  bool clear_env = false;
  // `run` only: the program runs as this user and group, with no
  // supplementary groups. Only a privileged caller can; `program` must then
  // be a path.
  std::optional<uint32_t> uid;
  std::optional<uint32_t> gid;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Output beyond this many bytes per stream is read and dropped.
  size_t max_output = 1 << 20;
};

struct Outcome {
  int exit_code = -1;  // -1 when a signal ended it
  std::string out;
  std::string err;
  // Standard output went on past `max_output`: `out` is only its start.
  bool out_cut = false;
};

// Starts `program` with `args` and returns at once, without waiting for it
// or reading its output (an opener handing a link to the desktop).
Result<void> start(const std::string& program, const std::vector<std::string>& args, const Options& options = {});

// Starts `program` (a path, or a name looked up on PATH) with `args` after
// argv[0], stdin on /dev/null, and waits for it. Fails with the system's text
// when it cannot start, or "timed out" (after ending it) when it runs longer
// than the time-out. Once it has ended, output still arriving is read for a
// moment only: a process it left behind (a browser, a background job) may
// hold the pipes open long after.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options = {});

// A long-running child read line by line as it writes: it leads a process
// group of its own, so a signal reaches whatever it started too; stdin is
// /dev/null; standard error is drained on a thread of its own so a chatty
// child never blocks on it.
class Streaming {
 public:
  static Result<std::unique_ptr<Streaming>> start(const std::string& program, const std::vector<std::string>& args,
                                                  const Options& options = {});
  ~Streaming();
  Streaming(const Streaming&) = delete;
  Streaming& operator=(const Streaming&) = delete;

  // The child's process id, also its process group's id.
  int pid() const { return pid_; }
  // The next line of standard output without its line feed (a line longer
  // than 4 MiB is dropped whole); none once the output has ended.
  std::optional<std::string> read_line();
  // Standard error so far (the first `max_output` bytes).
  std::string err_text() const;
  // Waits for the child to end but leaves it unreaped, so its pid cannot be
  // reused while a signal may still be aimed at it. Its exit code, -1 when
  // a signal ended it.
  int wait_exit();
  // Reaps the ended child; after this the group is no longer signalled.
  void reap();
  // Signals the whole group; false once it is reaped or gone.
  bool signal_group(int sig);

 private:
  Streaming() = default;
  struct Inner;
  std::unique_ptr<Inner> inner_;
  int pid_ = -1;
  int exit_code_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
};

}  // namespace child_process
