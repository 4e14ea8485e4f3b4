#include "core/rt.h"
#include "core/rt_blocking.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "core/fatal.h"
#include "core/log.h"

namespace rt {
namespace {
std::atomic<Pool*> g_installed{nullptr};

void name_thread(const std::string& name) {
  // The kernel keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
}  // namespace

namespace detail {
PoolThreadMark& current_mark() {
  thread_local PoolThreadMark mark;
  return mark;
}
}  // namespace detail

Result<std::unique_ptr<Pool>> Pool::build(int threads, std::string name) {
  std::unique_ptr<Pool> pool(new Pool());
  pool->name_ = std::move(name);
  try {
    for (int i = 0; i < threads; ++i) pool->threads_.emplace_back([p = pool.get()] { p->serve(); });
  } catch (const std::system_error& e) {
    return fail("{}", e.what());
  }
  return pool;
}

void Pool::serve() {
  name_thread(name_);
  detail::current_mark().pool = this;
  for (;;) {
    try {
      ctx_.run();
      return;
    } catch (const std::exception& e) {
      // A handler's bug must not take a worker away from the pool.
      vlog::info("rt", "a task failed on the worker pool: {}", e.what());
    }
  }
}

Pool::~Pool() {
  guard_.reset();
  ctx_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  std::unique_lock lock(stand_ins_mutex_);
  stand_ins_cv_.wait(lock, [&] { return stand_ins_ == 0; });
}

bool Pool::on_pool_thread() const { return detail::current_mark().pool == this; }

Pool::StandIn::StandIn(Pool& pool) : stop_(std::make_shared<std::atomic<bool>>(false)) {
  {
    std::lock_guard lock(pool.stand_ins_mutex_);
    ++pool.stand_ins_;
  }
  std::thread([&pool, stop = stop_] {
    name_thread(pool.name_);
    detail::current_mark().pool = &pool;
    while (!stop->load() && !pool.ctx_.stopped()) {
      try {
        pool.ctx_.run_one_for(std::chrono::milliseconds(20));
      } catch (const std::exception& e) {
        vlog::info("rt", "a task failed on the worker pool: {}", e.what());
      }
    }
    std::lock_guard lock(pool.stand_ins_mutex_);
    --pool.stand_ins_;
    pool.stand_ins_cv_.notify_all();
  }).detach();
}

void Pool::StandIn::finish() { stop_->store(true); }

void install_global(Pool* pool) { g_installed.store(pool); }

Pool& global() {
  if (Pool* p = g_installed.load()) return *p;
  // No pool was installed: make the default one once and keep it for the
  // life of the process.
  static Pool* fallback = [] {
    unsigned n = std::thread::hardware_concurrency();
    auto built = Pool::build(n ? static_cast<int>(n) : 4, "rt-worker");
    if (!built) throw std::runtime_error("could not start the default runtime: " + built.error());
    return built->release();
  }();
  Pool* expected = nullptr;
  g_installed.compare_exchange_strong(expected, fallback);
  return *g_installed.load();
}

void spawn(Task<void> work, std::string what) {
  asio::co_spawn(global().executor(), std::move(work), [what = std::move(what)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      vlog::info("rt", "{} failed: {}", what, ex.what());
    } catch (...) {
      vlog::info("rt", "{} failed", what);
    }
  });
}

Pool& blocking() {
  static Pool* pool = [] {
    auto built = Pool::build(16, "nimbo-blocking");
    if (!built) vfatal::fatal("could not build the blocking pool (" + built.error() + ")");
    return built->release();
  }();
  return *pool;
}

}  // namespace rt
