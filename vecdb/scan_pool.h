#pragma once
// A dedicated pool of scan threads, shared by every table of the process, so
// searches neither starve nor are starved by the program's other pools; and
// the shared scans in which searches of the same moment read rows once.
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
  // Called by a task of a long call between its steps: on a pool thread,
  // works on a call that waits in the queue for threads (a small table's
  // search behind a large one's scan) until its tasks are handed out.
  // Elsewhere it does nothing.
  void help_waiting();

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

// Searches that arrive while a scan runs join it: the scan's tasks are
// handed out one after another, each to the searches taking part when it
// is handed out, so a row's bytes are read once for all of them. A search
// that comes in mid-scan starts with the next task and goes round to the
// task before it; one that comes in after the first lap waits for the next
// scan, so no search waits more than a lap for others.
class SharedScan {
 public:
  struct Member {
    // What the member scans; only members of one key share a scan, and
    // they have the same number of tasks.
    const void* key = nullptr;
    size_t tasks = 0;
    // Kept by the scan.
    size_t assigned = 0;   // tasks handed to it so far
    size_t in_flight = 0;  // of those, still running
    bool done = false;
    bool failed = false;
  };
  // Scans task `task` for `members`, in scan thread `slot` (below the scan
  // pool's parallelism, unique among the tasks running at once).
  using Task = std::function<void(size_t task, const std::vector<Member*>& members, size_t slot)>;
  // Takes part until every task of each of `mine` (all of one key) has run
  // once for it; false when one failed. `task` is called only for members
  // of that key.
  bool run(const std::vector<Member*>& mine, const Task& task);
  // Members waiting to take part.
  size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
  static void admit(State& s);
  static void work(State& s, const Task& task, size_t slot);
};

}  // namespace vecdb
