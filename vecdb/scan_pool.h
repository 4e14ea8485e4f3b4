#pragma once
// A dedicated pool of scan threads, shared by every table of the process, so
// searches neither starve nor are starved by the program's other pools; and
// the rounds in which searches of the same moment share one scan.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vecdb {

class ScanPool {
 public:
  static ScanPool& instance();
  // Threads that may work on one call, counting the caller.
  size_t parallelism() const;
  // Runs fn(task, slot) for every task < tasks; slot < parallelism() is
  // unique among the threads working on this call at the same time. The
  // caller works too and returns when every task has finished.
  void parallel_for(size_t tasks, const std::function<void(size_t task, size_t slot)>& fn);

  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

 private:
  ScanPool();
  ~ScanPool();
  struct State;
  State* state_;
};

}  // namespace vecdb

namespace vecdb {

// Searches that arrive while a scan runs join it: a scan goes in rounds
// (each a part of the rows), and a search that comes in takes part from the
// next round on, going round until it has seen every part. So the rows'
// bytes are read once per round for every search taking part.
class ScanRounds {
 public:
  struct Member {
    // What the member scans; only members of one key share rounds.
    const void* key = nullptr;
    // Rounds still to go; 1 while its last round runs.
    size_t rounds_left = 0;
    bool done = false;
    bool failed = false;
  };
  // Scans round `round` for `members`, and finishes those whose last
  // round it is. Called by any member's thread, one round at a time.
  using Round = std::function<void(size_t round, const std::vector<Member*>& members)>;
  // Takes part until `me` has had `rounds` rounds (the same for every
  // member of a key); false when a round failed.
  bool run(Member& me, size_t rounds, const Round& round);

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace vecdb
