#pragma once
// The job worker: the one consumer of the persistent job queue. It repairs
// what a previous run left, applies the one-time switches, then serves due
// jobs one at a time on its own thread, embedding "embed_event" jobs in
// batches with one model call each.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "jobs/dispatch.h"
#include "storage/jobs/jobs.h"

namespace jobs {

inline constexpr int64_t kStaleAgeMs = 600'000;
inline constexpr uint64_t kStaleCheckPasses = 60;
inline constexpr int64_t kVoicePauseMs = 90'000;
inline constexpr int64_t kIdleSleepMs = 1'000;
inline constexpr int64_t kEmbedBatch = 32;
inline constexpr size_t kStartupCompactionFragments = 64;
inline constexpr uint64_t kCompactAfterVectors = 250;
inline constexpr int64_t kAttemptsInAll = 5;
inline constexpr int64_t kReviveAgeMs = 3'600'000;
inline constexpr int64_t kRevivalsInAll = 3;
inline constexpr int64_t kLaterBuildDelayMs = 3'600'000;
// After a failed embedding batch no embedding is tried for this long,
// doubling with each failure in a row; a success resets it.
inline constexpr int64_t kEmbedHoldFirstMs = 60'000;
inline constexpr int64_t kEmbedHoldMostMs = 900'000;

// Wall-clock milliseconds since the epoch; a clock before the epoch is
// fatal ("system clock before UNIX epoch").
int64_t now_ms();

// "850ms" or "1.5s".
std::string elapsed_text(int64_t nanoseconds);

// texts -> one vector per text, in order (one model request).
using Embedder = std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>&)>;

// What the worker needs beside the job context; tests inject a clock.
struct WorkerDeps {
  const vclock::Clock* clock = nullptr;  // the process clock when null
  Embedder embed;                        // openai::embed_batch when empty
};

class Worker {
 public:
  Worker(Context ctx, WorkerDeps deps = {});

  // Repairs and switches before the first pass. A database error is logged
  // and the worker goes on to serve.
  void start_up();

  enum class Pass {
    Ran,      // a job or a batch ran: go on at once
    Paused,   // voice conversation: sleep a second
    Idle,     // nothing due: sleep a second
    DbError,  // the store failed: logged, sleep a second
  };
  // One pass of the loop.
  Pass pass();

  // Passes until `running` reads false; `sleep_ms` is called after a pause,
  // an idle pass or a database error.
  void run(const std::atomic<bool>& running, const std::function<void(int64_t)>& sleep_ms);

  // Embedding back-off state, for tests and status.
  int64_t embed_hold_until() const { return hold_until_; }
  uint64_t passes() const { return passes_; }

 private:
  int64_t now() const { return clock_->now_ms(); }
  void apply_switches();
  void run_one(const storage::Job& job);
  void embed_batch(const storage::Job& first);
  void hold_embedding(int64_t now);
  void defer_for_later_build(const storage::Job& job);
  void compact_if_due(uint64_t written);

  Context ctx_;
  const vclock::Clock* clock_;
  Embedder embed_;
  uint64_t passes_ = 0;
  uint64_t written_since_compaction_ = 0;
  int64_t hold_ms_ = 0;
  int64_t hold_until_ = 0;
  std::set<std::string> told_later_;  // kinds already logged as waiting
};

// The handle set-up keeps: the shared running flag of the worker thread.
class JobWorker {
 public:
  // Takes the store and the vector index from the application's state
  // (fatal "state() called before manage() for {}" when one is missing) and
  // spawns the worker thread (fatal "failed to spawn thread"). The thread
  // runs `before_first_job` (when given) before it takes any job.
  static JobWorker start(shell::App& app, std::function<void()> before_first_job = {});
  // Asks the thread to end after its current step.
  void stop() const { running_->store(false, std::memory_order_release); }
  bool running() const { return running_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
};

// The minute scheduler's revival of failed jobs an hour after their last
// run, at most three times each.
void revive_parked_jobs(const storage::Storage& store);
void revive_parked_jobs(shell::App& app);

}  // namespace jobs
