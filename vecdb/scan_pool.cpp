// The scan threads of the process: calls are queued and worked on in turn,
// and a long scan's threads lend a hand to a call that waits behind it.
#include "vecdb/scan_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vecdb {

namespace {

struct Job {
  size_t tasks = 0;
  size_t width = 1;  // slots below this; a thread past it takes no task
  const std::function<void(size_t, size_t)>* fn = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<size_t> slots{0};
  std::atomic<size_t> done{0};
  std::mutex m;
  std::condition_variable finished;
};

// The call this thread works on, and whether it is one of the pool's
// threads and is helping another call now.
thread_local const Job* t_job = nullptr;
thread_local bool t_pool_thread = false;
thread_local bool t_helping = false;

// Takes tasks of `job` until none is left; returns after its last one.
void work_on(Job& job) {
  size_t slot = job.slots.fetch_add(1);
  if (slot >= job.width) return;
  const Job* outer = t_job;
  t_job = &job;
  size_t finished = 0;
  for (;;) {
    size_t t = job.next.fetch_add(1);
    if (t >= job.tasks) break;
    (*job.fn)(t, slot);
    ++finished;
  }
  t_job = outer;
  if (finished && job.done.fetch_add(finished) + finished == job.tasks) {
    std::lock_guard lock(job.m);
    job.finished.notify_all();
  }
}

}  // namespace

struct ScanPool::State {
  std::mutex m;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> queue;
  std::vector<std::thread> threads;
  bool stop = false;
  size_t width = 1;
  std::atomic<size_t> queued{0};  // the queue's length, read without the mutex
};

ScanPool& ScanPool::instance() {
  // Never destroyed: scans may run from static destructors of other code.
  static ScanPool* pool = new ScanPool();
  return *pool;
}

ScanPool::ScanPool() : state_(new State) {
  size_t n = std::max<size_t>(1, std::thread::hardware_concurrency());
  state_->width = n;
  for (size_t i = 0; i + 1 < n; ++i) {
    state_->threads.emplace_back([s = state_] {
      pthread_setname_np(pthread_self(), "vecdb-scan");
      t_pool_thread = true;
      for (;;) {
        std::shared_ptr<Job> job;
        {
          std::unique_lock lock(s->m);
          s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
          if (s->stop) return;
          job = s->queue.front();
          // Every task handed out: nobody else needs to pick this job up.
          if (job->next.load() >= job->tasks) {
            s->queue.pop_front();
            s->queued.store(s->queue.size(), std::memory_order_relaxed);
            continue;
          }
        }
        work_on(*job);
      }
    });
  }
}

ScanPool::~ScanPool() {
  {
    std::lock_guard lock(state_->m);
    state_->stop = true;
  }
  state_->wake.notify_all();
  for (auto& t : state_->threads) t.join();
  delete state_;
}

size_t ScanPool::parallelism() const { return state_->width; }

void ScanPool::parallel_for(size_t tasks, const std::function<void(size_t, size_t)>& fn) {
  if (tasks == 0) return;
  auto job = std::make_shared<Job>();
  job->tasks = tasks;
  job->fn = &fn;
  job->width = state_->width;
  if (tasks > 1 && !state_->threads.empty()) {
    {
      std::lock_guard lock(state_->m);
      state_->queue.push_back(job);
      state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
    }
    if (tasks - 1 >= state_->threads.size()) {
      state_->wake.notify_all();
    } else {
      for (size_t i = 0; i + 1 < tasks; ++i) state_->wake.notify_one();
    }
  }
  work_on(*job);
  std::unique_lock lock(job->m);
  job->finished.wait(lock, [&] { return job->done.load() == job->tasks; });
  // Leave no finished job in the queue for workers to look at.
  std::lock_guard qlock(state_->m);
  auto& q = state_->queue;
  q.erase(std::remove(q.begin(), q.end(), job), q.end());
  state_->queued.store(q.size(), std::memory_order_relaxed);
}

void ScanPool::help_waiting() {
  // Only the pool's own threads: a caller that helped would hand its
  // search's answer back late. One level deep, so helping never nests.
  if (!t_pool_thread || t_helping || state_->queued.load(std::memory_order_relaxed) == 0) return;
  std::shared_ptr<Job> other;
  {
    std::lock_guard lock(state_->m);
    for (const auto& job : state_->queue)
      if (job.get() != t_job && job->next.load() < job->tasks) {
        other = job;
        break;
      }
  }
  if (!other) return;
  t_helping = true;
  work_on(*other);
  t_helping = false;
}

}  // namespace vecdb
