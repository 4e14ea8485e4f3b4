#include "core/clock.h"
#include "core/clock_sleep.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace vclock {

int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::mono_ns() const {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
const SystemClock g_system;
std::atomic<const Clock*> g_clock{&g_system};
}  // namespace

const Clock& get() { return *g_clock.load(std::memory_order_acquire); }

void install(const Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }

namespace {
std::mutex g_sleeper_mutex;
Sleeper g_sleeper;
}  // namespace

void set_sleeper(Sleeper sleeper) {
  std::lock_guard lock(g_sleeper_mutex);
  g_sleeper = std::move(sleeper);
}

void sleep_ms(int64_t ms) {
  Sleeper s;
  {
    std::lock_guard lock(g_sleeper_mutex);
    s = g_sleeper;
  }
  if (s) return s(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vclock
