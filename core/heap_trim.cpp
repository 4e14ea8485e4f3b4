#include "core/heap_trim.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace heap_trim {

namespace {

// Blocks of 128 KB and more are mapped on their own and go back to the
// system as soon as they are freed. Left to itself the allocator raises
// that bar to the largest block freed so far, after which a question's
// large lists and buffers are carved from its arenas and stay there until
// a trim (26 MB at a million events); mapping them measured no slower.
// Set as the program loads, before its threads allocate.
[[maybe_unused]] const bool g_large_blocks_mapped = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;

}  // namespace

std::optional<int64_t> Quiet::wait_ms(int64_t now_ms) const {
  if (!last_) return std::nullopt;
  return *last_ + kQuietMs > now_ms ? *last_ + kQuietMs - now_ms : 0;
}

bool Quiet::take_due(int64_t now_ms) {
  if (!last_ || now_ms - *last_ < kQuietMs) return false;
  last_.reset();
  return true;
}

namespace {

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Trimmer {
 public:
  static Trimmer& instance() {
    // Never destroyed: its thread is detached and may outlive the exit.
    static Trimmer* trimmer = new Trimmer();
    return *trimmer;
  }

  void add(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_.push_back(std::move(hook));
  }

  void worked() {
    std::lock_guard lock(mutex_);
    quiet_.worked(steady_ms());
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        started_ = false;  // the pages then stay with the process, as before
      }
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto wait = quiet_.wait_ms(steady_ms());
      if (!wait) {
        wake_.wait(lock);
        continue;
      }
      if (*wait > 0) {
        wake_.wait_for(lock, std::chrono::milliseconds(*wait));
        continue;
      }
      if (!quiet_.take_due(steady_ms())) continue;
      const std::vector<std::function<void()>> hooks = hooks_;
      lock.unlock();
      for (const auto& hook : hooks) hook();
      (void)malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Quiet quiet_;
  bool started_ = false;
  std::vector<std::function<void()>> hooks_;
};

}  // namespace

void worked() { Trimmer::instance().worked(); }

void before_trim(std::function<void()> hook) { Trimmer::instance().add(std::move(hook)); }

}  // namespace heap_trim
