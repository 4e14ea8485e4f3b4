#pragma once
// Running a helper program (git and the like) to its end: an argument list,
// never a shell; no terminal input; its output read back; a time-out.
#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace child_process {

struct Options {
  // The folder the program starts in; empty keeps ours.
  std::string cwd;
  // "NAME=value" entries added to (or replacing those of) our environment.
  std::vector<std::string> env;
  // Names removed from the environment the program gets.
  std::vector<std::string> unset_env;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Output beyond this many bytes per stream is read and dropped.
  size_t max_output = 1 << 20;
};

struct Outcome {
  int exit_code = -1;  // -1 when a signal ended it
  std::string out;
  std::string err;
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

}  // namespace child_process
