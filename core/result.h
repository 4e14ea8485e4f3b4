#pragma once
// Result<T>: a value, or one sentence for the user explaining what failed.
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

template <class T>
using Result = std::expected<T, std::string>;

using Unexpected = std::unexpected<std::string>;

// fail("could not open {}", path) -> an error value for any Result<T>.
template <class... Args>
inline Unexpected fail(fmt::format_string<Args...> f, Args&&... args) {
  return Unexpected(fmt::format(f, std::forward<Args>(args)...));
}
inline Unexpected fail(std::string msg) { return Unexpected(std::move(msg)); }

// TRY(expr): evaluates a Result; on error returns it from the enclosing
// function, otherwise yields the value (nothing for Result<void>).
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& try_result_ = (expr);                                    \
    if (!try_result_) return Unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                 \
  })
