#pragma once
// The pool for work that waits on processes, the network or the store, and
// the way a task hands such work over and waits for it without holding a
// worker of the main pool.
#include <memory>
#include <type_traits>

#include "core/rt.h"

namespace rt {

Pool& blocking();

namespace detail {
// The coroutine's frame owns the callable through a shared pointer.
template <class F>
Task<std::invoke_result_t<F&>> call_shared(std::shared_ptr<F> f) {
  co_return (*f)();
}
}  // namespace detail

// Runs `f` on the blocking pool and resumes the calling task with its
// result; what `f` throws reaches the caller. Pass a named callable: g++ 12
// destroys a lambda temporary inside a co_await expression twice.
template <class F>
Task<std::invoke_result_t<F&>> on_blocking(F f) {
  return asio::co_spawn(blocking().executor(), detail::call_shared(std::make_shared<F>(std::move(f))),
                        asio::use_awaitable);
}

}  // namespace rt
