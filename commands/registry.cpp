#include "commands/registry.h"

#include <cxxabi.h>

#include <cstdlib>

#include "core/fatal.h"
#include "core/heap_trim.h"
#include "core/log.h"
#include "core/rt_blocking.h"

namespace commands {

std::string Reply::message() const {
  try {
    auto v = json::parse(text);
    if (v.is_string()) return v.get<std::string>();
  } catch (const json::exception&) {
  }
  return text;
}

std::string shared_type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> full(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  std::string name = status == 0 && full ? full.get() : type.name();
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

const Command* Registry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, c] : commands_) out.push_back(name);
  return out;
}

namespace {

// Lets a reply through once, however often a path tries to answer.
Responder once(Responder respond) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, respond = std::move(respond)](Reply r) {
    if (!done->exchange(true)) respond(std::move(r));
  };
}

auto finish(Responder respond) {
  return [respond = std::move(respond)](std::exception_ptr e, Reply r) {
    heap_trim::worked();
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        r = Reply::reject(ex.what());
      } catch (...) {
        r = Reply::reject("the command failed");
      }
    }
    respond(std::move(r));
  };
}

// Runs a synchronous command to its reply on the calling thread.
void run_inline(const Wrapper& w, shell::App& app, Call call, Responder respond) {
  rt::asio::io_context ctx;
  rt::asio::co_spawn(ctx, w(app, std::move(call)), finish(std::move(respond)));
  ctx.run();
}

}  // namespace

bool Registry::invoke(shell::App& app, Call call, Responder respond) const {
  respond = once(std::move(respond));
  const Command* cmd = find(call.name);
  if (!cmd) {
    respond(Reply::reject(fmt::format("Command {} not found", call.name)));
    return false;
  }
  Wrapper w = cmd->wrapper;
  switch (cmd->exec) {
    case Exec::main:
      if (app.on_main_thread()) {
        run_inline(w, app, std::move(call), std::move(respond));
      } else {
        auto shared_call = std::make_shared<Call>(std::move(call));
        bool posted = app.post_main([w, &app, shared_call, respond] { run_inline(w, app, std::move(*shared_call), respond); });
        if (!posted) respond(Reply::reject("the application is shutting down"));
      }
      break;
    case Exec::pool:
      rt::asio::co_spawn(rt::global().executor(), w(app, std::move(call)), finish(std::move(respond)));
      break;
    case Exec::blocking:
      rt::asio::co_spawn(blocking_pool().executor(), w(app, std::move(call)), finish(std::move(respond)));
      break;
  }
  return true;
}

Registry& registry() {
  static Registry r;
  return r;
}

rt::Pool& blocking_pool() { return rt::blocking(); }

bool invoke_handler(shell::App& app, Call call, Responder respond) {
  return registry().invoke(app, std::move(call), std::move(respond));
}

}  // namespace commands
