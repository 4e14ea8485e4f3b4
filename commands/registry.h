#pragma once
// The dispatch table: command name -> where it runs, its parameter list
// (the application handle, shared objects, camelCase arguments) and its
// body. One wrapper per call decodes the parameters in declared order, runs
// the body and sends exactly one reply.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/rt.h"

namespace commands {

// Where a body runs: the main loop (synchronous commands), the worker pool,
// or the blocking pool kept for bodies that wait on processes or the
// network, so that many slow calls cannot starve the worker pool.
enum class Exec { main, pool, blocking };

struct Call {
  std::string name;
  Args args;
  std::string window;  // label of the calling window; empty over HTTP
};

// ok: `text` is the result's JSON; otherwise `text` is the rejection's
// JSON string.
struct Reply {
  bool ok = false;
  std::string text;
  std::string message() const;  // the rejection sentence
  // A result that cannot be written as JSON is a rejection, never a
  // success the page would misread.
  static Reply result(const json& v) { return written(jsonx::dump_checked(v)); }
  static Reply result(const jsonx::ordered_json& v) { return written(jsonx::dump_checked(v)); }
  static Reply reject(const std::string& message) { return {false, jsonx::dump(json(message))}; }

 private:
  static Reply written(Result<std::string> text) {
    if (!text) return reject(text.error());
    return {true, std::move(*text)};
  }
};

// Called once per call, from any thread.
using Responder = std::function<void(Reply)>;

// What a command reads, as the catalogue lists it: page arguments in
// reading order (camelCase key, kind word) and the values the page does not
// send ("app", or a shared object's type name under its key).
struct Signature {
  std::vector<std::pair<std::string, std::string>> args;
  std::vector<std::pair<std::string, std::string>> takes;
};

// "Storage" for storage::Storage: the unqualified name of a shared object's type.
std::string shared_type_name(const std::type_info& type);

// Parameter kinds, in the body's declared order.
// Every parameter kind answers `ready`: false only while a shared object
// the call needs is not registered yet.
struct AppParam {
  using type = shell::App*;
  bool ready(shell::App&) const { return true; }
  Result<type> decode(shell::App& app, const Call&) const { return &app; }
  void describe(Signature& s) const { s.takes.emplace_back("app", "app"); }
};

template <class T>
struct StateParam {
  const char* name;
  using type = std::shared_ptr<T>;
  bool ready(shell::App& app) const { return app.registry().try_state<T>() != nullptr; }
  Result<type> decode(shell::App& app, const Call& call) const {
    if (auto p = app.registry().try_state<T>()) return p;
    return fail(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
        name, call.name);
  }
  void describe(Signature& s) const { s.takes.emplace_back(name, shared_type_name(typeid(T))); }
};

template <class T>
struct ArgParam {
  const char* key;
  using type = T;
  bool ready(shell::App&) const { return true; }
  Result<type> decode(shell::App&, const Call& call) const { return read_arg<T>(call.args, call.name, key); }
  void describe(Signature& s) const { s.args.emplace_back(key, kind_name<T>()); }
};

// The label of the window whose page made the call; empty over the
// loopback transport, where no window calls. The catalogue does not list it.
struct WindowParam {
  using type = std::string;
  bool ready(shell::App&) const { return true; }
  Result<type> decode(shell::App&, const Call& call) const { return call.window; }
  void describe(Signature&) const {}
};

inline AppParam app_param() { return {}; }
inline WindowParam window_param() { return {}; }
template <class T>
StateParam<T> state_param(const char* name) {
  return {name};
}
template <class T>
ArgParam<T> arg(const char* camel_key) {
  return {camel_key};
}

namespace detail {

template <class R>
struct is_task : std::false_type {};
template <class R>
struct is_task<rt::Task<R>> : std::true_type {
  using inner = R;
};

template <class R>
struct is_result : std::false_type {};
template <class R>
struct is_result<Result<R>> : std::true_type {
  using inner = R;
};

template <class V>
Reply to_reply(V&& v) {
  using D = std::decay_t<V>;
  try {
    if constexpr (std::is_same_v<D, std::monostate>) return Reply::result(json(nullptr));
    else if constexpr (std::is_same_v<D, jsonx::ordered_json>) return Reply::result(v);
    else return Reply::result(json(std::forward<V>(v)));
  } catch (const std::exception& e) {
    return Reply::reject(e.what());
  }
}

// A body's plain outcome (a value, Result<value>, Result<void>, void) as
// the reply.
template <class Outcome>
Reply outcome_reply(Outcome&& out) {
  using O = std::decay_t<Outcome>;
  if constexpr (is_result<O>::value) {
    if (!out) return Reply::reject(out.error());
    if constexpr (std::is_void_v<typename is_result<O>::inner>) return Reply::result(json(nullptr));
    else return to_reply(std::move(*out));
  } else {
    return to_reply(std::forward<Outcome>(out));
  }
}

// Decodes parameters one by one; the first failure ends the call.
template <size_t I, class Tuple, class Params>
std::optional<std::string> decode_all(shell::App& app, const Call& call, Tuple& values, const Params& params) {
  if constexpr (I == std::tuple_size_v<Params>) {
    return std::nullopt;
  } else {
    auto v = std::get<I>(params).decode(app, call);
    if (!v) return v.error();
    std::get<I>(values).emplace(std::move(*v));
    return decode_all<I + 1>(app, call, values, params);
  }
}

// How long a call that arrived while setup runs waits for the shared
// objects it needs before it is refused.
inline constexpr std::chrono::milliseconds kStateWait{15000};
inline constexpr std::chrono::milliseconds kStateWaitTick{10};

// While setup runs, waits without holding a thread until every parameter
// can be decoded, setup has ended, or kStateWait has passed. The main
// thread never waits: setup itself runs there.
template <class Params>
rt::Task<void> await_state(shell::App& app, const Params& params) {
  auto ready = [&] { return std::apply([&](const auto&... p) { return (p.ready(app) && ...); }, params); };
  if (ready() || app.on_main_thread() || !app.registry().in_setup()) co_return;
  rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + kStateWait;
  while (!ready() && app.registry().in_setup() && std::chrono::steady_clock::now() < until) {
    timer.expires_after(kStateWaitTick);
    co_await timer.async_wait(rt::asio::use_awaitable);
  }
}

}  // namespace detail

// One registered command: runs one call to its one reply.
// The call is taken by value: the task outlives the caller's copy.
using Wrapper = std::function<rt::Task<Reply>(shell::App& app, Call call)>;

struct Command {
  std::string name;
  Exec exec = Exec::pool;
  Wrapper wrapper;
  Signature signature;
};

class Registry {
 public:
  // Registers `body` under `name` with its parameter list. The body returns
  // a value, Result<value>, Result<void>, nothing, or an awaitable of one of
  // these. A name registered twice keeps the first.
  template <class Body, class... Params>
  bool add(std::string name, Exec exec, Body body, Params... params) {
    auto params_tuple = std::make_tuple(params...);
    // The coroutine takes its body and parameters by value: a lambda
    // coroutine's captures would die with the function object that made it.
    Wrapper w = [body = std::move(body), params_tuple](shell::App& app, Call call) {
      return run_wrapper(body, params_tuple, app, std::move(call));
    };
    Signature signature;
    (params.describe(signature), ...);
    std::lock_guard lock(mutex_);
    return commands_.emplace(name, Command{name, exec, std::move(w), std::move(signature)}).second;
  }

  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Starts the call's wrapper and returns at once; false (after replying
  // "Command {} not found") when no command has that name.
  bool invoke(shell::App& app, Call call, Responder respond) const;

 private:
  template <class Body, class... P>
  static rt::Task<Reply> run_wrapper(Body body, std::tuple<P...> params, shell::App& app, Call call) {
    std::tuple<std::optional<typename P::type>...> values;
    co_await detail::await_state(app, params);
    if (auto err = detail::decode_all<0>(app, call, values, params)) co_return Reply::reject(*err);
    auto invoke = [&]() -> decltype(auto) {
      return std::apply([&](auto&... v) -> decltype(auto) { return body(std::move(*v)...); }, values);
    };
    using R = decltype(invoke());
    try {
      if constexpr (detail::is_task<R>::value) {
        using V = typename detail::is_task<R>::inner;
        if constexpr (std::is_void_v<V>) {
          co_await invoke();
          co_return Reply::result(json(nullptr));
        } else {
          co_return detail::outcome_reply(co_await invoke());
        }
      } else if constexpr (std::is_void_v<R>) {
        invoke();
        co_return Reply::result(json(nullptr));
      } else {
        co_return detail::outcome_reply(invoke());
      }
    } catch (const std::exception& e) {
      // A body that throws still answers its call once.
      co_return Reply::reject(e.what());
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The program's table, filled by register_all at start-up.
Registry& registry();
void register_all(Registry& r);

// The pool for bodies that wait on processes or the network.
rt::Pool& blocking_pool();

// Receives every call from a window or the loopback transport.
bool invoke_handler(shell::App& app, Call call, Responder respond);

}  // namespace commands
