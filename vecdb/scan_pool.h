#pragma once
// A dedicated pool of scan threads, shared by every table of the process, so
// searches neither starve nor are starved by the program's other pools.
#include <cstddef>
#include <functional>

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
