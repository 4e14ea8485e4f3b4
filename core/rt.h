#pragma once
// The worker pool and the one way synchronous code waits for asynchronous
// work: rt::block_on(awaitable).
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/result.h"

namespace rt {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// A multi-threaded runtime: one io_context served by named threads. While a
// thread of the pool waits in block_on, a stand-in thread serves the pool in
// its place, so waits never starve it, even when every worker waits at once.
class Pool {
 public:
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Builds a pool of `threads` threads named `name`. Fails when a thread
  // cannot be started.
  static Result<std::unique_ptr<Pool>> build(int threads, std::string name);

  asio::io_context& context() { return ctx_; }
  asio::any_io_executor executor() { return ctx_.get_executor(); }
  int size() const { return static_cast<int>(threads_.size()); }

  // True on the pool's own threads and its stand-ins.
  bool on_pool_thread() const;

  // Serves the pool on a temporary thread while a pool thread waits; the
  // stand-in leaves once its current handler returns after finish().
  class StandIn {
   public:
    explicit StandIn(Pool& pool);
    ~StandIn() { finish(); }
    void finish();

   private:
    std::shared_ptr<std::atomic<bool>> stop_;
  };

 private:
  Pool() : guard_(asio::make_work_guard(ctx_)) {}
  void serve();

  asio::io_context ctx_;
  std::mutex stand_ins_mutex_;
  std::condition_variable stand_ins_cv_;
  int stand_ins_ = 0;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::string name_;
};

// The global runtime: the pool installed at start-up, or a default pool made
// on first use when none was installed.
void install_global(Pool* pool);
Pool& global();

namespace detail {
// Marks the current thread as one that must not block without a stand-in.
struct PoolThreadMark {
  Pool* pool = nullptr;
};
PoolThreadMark& current_mark();
}  // namespace detail

// Runs `work` to completion and returns its result; any exception it throws
// reaches the caller. Blocks the calling thread; callable from any thread,
// including pool workers and from inside other block_on work.
template <class T>
T block_on(Task<T> work) {
  Pool& pool = global();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;

  auto wrapper = [&]() -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
    } else {
      value.emplace(co_await std::move(work));
    }
  };
  std::optional<Pool::StandIn> stand_in;
  if (pool.on_pool_thread()) stand_in.emplace(pool);
  asio::co_spawn(pool.executor(), wrapper(), [&](std::exception_ptr e) {
    std::lock_guard lock(m);
    error = e;
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  if (stand_in) stand_in->finish();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Starts work on the global runtime without waiting for it. Exceptions are
// logged and dropped.
void spawn(Task<void> work, std::string what);

}  // namespace rt
