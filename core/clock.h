#pragma once
// Wall and monotonic time behind one seam, so rules that depend on time are
// tested with a clock the test moves, never with sleeps.
#include <atomic>
#include <cstdint>

namespace vclock {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual int64_t now_ms() const = 0;
  // Monotonic nanoseconds from an arbitrary origin.
  virtual int64_t mono_ns() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
  int64_t mono_ns() const override;
};

// A clock the test sets and advances; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now_ms = 1'700'000'000'000, int64_t mono_ns = 1'000'000'000)
      : now_ms_(now_ms), mono_ns_(mono_ns) {}
  int64_t now_ms() const override { return now_ms_.load(); }
  int64_t mono_ns() const override { return mono_ns_.load(); }
  void set_now_ms(int64_t v) { now_ms_ = v; }
  // Moves both clocks forward.
  void advance_ms(int64_t ms) {
    now_ms_ += ms;
    mono_ns_ += ms * 1'000'000;
  }
  void advance_ns(int64_t ns) { mono_ns_ += ns; }

 private:
  std::atomic<int64_t> now_ms_;
  std::atomic<int64_t> mono_ns_;
};

// The process-wide clock (the system clock unless a test installed another).
const Clock& get();
// Installs a clock for the whole process; nullptr restores the system clock.
// The caller keeps the clock alive while it is installed.
void install(const Clock* clock);

}  // namespace vclock
