#pragma once
// This user's running processes, read from /proc: finding them by name and
// ending one without hitting a process that took over its id.
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace processes {

struct Process {
  pid_t pid = 0;
  uint64_t started = 0;  // clock ticks after boot, from /proc/PID/stat
};

// The live (not zombie) processes of this user whose command name equals
// one of `names` exactly.
std::vector<Process> own_named(std::initializer_list<std::string_view> names);

// Sends SIGTERM when the process still has the start time it had when it
// was found; false when it is gone or its id now names another process.
bool terminate(const Process& process);

// Whether the process has a shared library whose file name begins with
// `prefix` mapped ("libtk" for a Tk program); false when its memory map
// cannot be read.
bool maps_library(pid_t pid, std::string_view prefix);

// Lowers the calling thread (only it) to the least processor share and the
// lowest disk priority, for background work that anything the user does should
// pass. Never for a thread that holds the database lock while it works: a
// waiting question would wait on it the longer. False when the system
// refused either.
bool lower_this_thread();

}  // namespace processes
