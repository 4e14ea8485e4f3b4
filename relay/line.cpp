// The relay socket task and the line's periodic step.
#include "relay/line.h"

#include <atomic>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rt_blocking.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "models/features.h"
#include "platform/websocket.h"
#include "relay/line_frames.h"
#include "relay/line_pull.h"
#include "relay/line_sync.h"
#include "storage/storage.h"

namespace line {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

constexpr int64_t kKeepAliveMs = 30'000;
constexpr int64_t kSilenceNs = 75'000'000'000;
constexpr int64_t kSignedOutWaitMs = 30'000;
constexpr int64_t kMaxBackoffS = 60;
constexpr int64_t kSyncEveryMs = 900'000;
// Above the keep-alive rule's 75 s, so the line's own rule closes a quiet
// socket first.
constexpr std::chrono::milliseconds kIdleTimeout{120'000};
constexpr size_t kMaxFrameBytes = 4u << 20;

// What the task waits for, from every source: the socket's messages, the
// keep-alive ticks and the frames the app queues.
struct Item {
  enum class Kind { Incoming, Heard, Closed, Outbound, Tick, Stop } kind;
  std::string text;
  bool binary = false;
  // An outbound frame that carries the user's data: its egress row.
  std::optional<http::Egress> described;
};

// An unbounded queue many threads push into and one task pops from; a
// one-slot channel rings the task awake.
class Queue {
 public:
  explicit Queue(const asio::any_io_executor& ex) : bell_(ex, 1) {}

  void push(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    bell_.try_send(boost::system::error_code{});
  }

  rt::Task<Item> pop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          Item item = std::move(items_.front());
          items_.pop_front();
          co_return item;
        }
      }
      co_await bell_.async_receive(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Item> items_;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
std::atomic<bool> g_open{false};
std::mutex g_outbound_mutex;
std::shared_ptr<Queue> g_outbound;  // the open connection's queue

std::mutex g_config_mutex;
Hooks& hook_slot() {
  static Hooks h;
  return h;
}
Waits& waits_slot() {
  static Waits w;
  return w;
}

Waits current_waits() {
  std::lock_guard lock(g_config_mutex);
  Waits w = waits_slot();
  if (!w.clock) w.clock = &vclock::get();
  if (!w.sleep)
    w.sleep = [](int64_t ms) -> rt::Task<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
  if (!w.ticker)
    w.ticker = [](int64_t period_ms, std::function<void()> tick) -> std::function<void()> {
      auto stopped = std::make_shared<std::atomic<bool>>(false);
      rt::spawn(
          [](int64_t period, std::function<void()> tick, std::shared_ptr<std::atomic<bool>> stopped) -> rt::Task<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (!stopped->load()) {
              timer.expires_after(std::chrono::milliseconds(period));
              co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
              if (!stopped->load()) tick();
            }
          }(period_ms, std::move(tick), stopped),
          "line keep-alive");
      return [stopped] { stopped->store(true); };
    };
  return w;
}

void emit_status(shell::App& app) { (void)app.emit("line-status-changed", nullptr); }

// One open connection, from the hello to its end.
rt::Task<void> run_connection(shell::App& app, ws::Client& client, std::shared_ptr<Queue> queue, const Waits& waits) {
  g_open = true;
  vlog::info("line", "socket open");
  emit_status(app);
  const Hooks h = hooks();
  json hello = {{"type", "hello"},
                {"version", h.version},
                {"browser", h.browser_free_slots ? h.browser_free_slots() : 0}};
  // Written before the queue is published, so it is the first frame.
  bool alive = client.send_text(jsonx::dump(hello));
  {
    std::lock_guard lock(g_outbound_mutex);
    g_outbound = queue;
  }
  pull_thread(app);
  if (h.agents_pull_events) h.agents_pull_events(app);
  tick(app);
  auto stop_ticks = waits.ticker(kKeepAliveMs, [queue] { queue->push(Item{Item::Kind::Tick, {}}); });
  int64_t last_seen = waits.clock->mono_ns();
  while (alive && !g_stop) {
    Item item = co_await queue->pop();
    switch (item.kind) {
      case Item::Kind::Tick: {
        const int64_t quiet = waits.clock->mono_ns() - last_seen;
        if (quiet > kSilenceNs) {
          vlog::info("line", "socket silent for {}s; opening it again", quiet / 1'000'000'000);
          alive = false;
        } else {
          alive = client.send_text(R"({"type":"ping"})");
        }
        break;
      }
      case Item::Kind::Incoming:
        last_seen = waits.clock->mono_ns();
        if (!item.binary) handle_frame(app, item.text);
        break;
      case Item::Kind::Heard:  // a ping or pong frame: heard, nothing to do
        last_seen = waits.clock->mono_ns();
        break;
      case Item::Kind::Outbound:
        alive = item.described ? client.send_text(std::move(item.text), *item.described)
                               : client.send_text(std::move(item.text));
        break;
      case Item::Kind::Closed:
      case Item::Kind::Stop:
        alive = false;
        break;
    }
  }
  stop_ticks();
  g_open = false;
  {
    std::lock_guard lock(g_outbound_mutex);
    if (g_outbound == queue) g_outbound.reset();
  }
  vlog::info("line", "socket closed");
  emit_status(app);
}

rt::Task<void> socket_task(shell::App& app) {
  const Waits waits = current_waits();
  int64_t backoff = 2;
  auto back_off = [&]() -> rt::Task<void> {
    co_await waits.sleep(backoff * 1000);
    backoff = std::min(backoff * 2, kMaxBackoffS);
  };
  try {
    while (!g_stop) {
      auto url = socket_url();
      if (!url) {
        co_await waits.sleep(kSignedOutWaitMs);
        continue;
      }
      auto request = backend::ws_request(backend::SocketEndpoint{*url, std::nullopt});
      if (!request) {
        vlog::info("line", "socket could not open: {}; again in {}s", request.error(), backoff);
        co_await back_off();
        continue;
      }
      auto queue = std::make_shared<Queue>(co_await asio::this_coro::executor);
      ws::Callbacks callbacks;
      // The client's own thread only hands over to the task.
      callbacks.on_message = [queue](ws::Message m) {
        queue->push(Item{Item::Kind::Incoming, std::move(m.data), m.binary});
      };
      callbacks.on_control = [queue] { queue->push(Item{Item::Kind::Heard, {}}); };
      callbacks.on_closed = [queue](std::string) { queue->push(Item{Item::Kind::Closed, {}}); };
      ws::Options options;
      options.idle_timeout = kIdleTimeout;
      options.max_message_bytes = kMaxFrameBytes;
      ws::Target target{request->tls, request->host, request->port, request->target, {}};
      // Named, not a temporary in the co_await: g++ 12 destroys such a
      // temporary twice.
      auto connect = [target, callbacks, options] { return ws::Client::connect(target, callbacks, options); };
      auto client = co_await rt::on_blocking(std::move(connect));
      if (!client) {
        // Only the back end's refusal of the upgrade means "not linked"; a
        // 500 whose body mentions 409 is trouble like any other.
        if (client.error().status == 409) {
          vlog::info("line", "socket: not linked");
          break;
        }
        const backend::SocketFailure failure{client.error().status, client.error().body, client.error().message};
        vlog::info("line", "socket could not open: {}; again in {}s", backend::ws_connect_error(failure), backoff);
        co_await back_off();
        continue;
      }
      backoff = 2;
      std::shared_ptr<ws::Client> open(std::move(*client));
      co_await run_connection(app, *open, queue, waits);
      // Closing waits for the client's thread: not on the task's pool.
      auto close = [open = std::move(open)]() mutable { open.reset(); };
      co_await rt::on_blocking(std::move(close));
      if (g_stop) break;
      co_await back_off();
    }
  } catch (const std::exception& e) {
    vlog::info("line", "socket task failed: {}", e.what());
  }
  g_running = false;
}

}  // namespace

void set_hooks(Hooks h) {
  std::lock_guard lock(g_config_mutex);
  hook_slot() = std::move(h);
}
Hooks hooks() {
  std::lock_guard lock(g_config_mutex);
  return hook_slot();
}

void set_waits(Waits w) {
  std::lock_guard lock(g_config_mutex);
  waits_slot() = std::move(w);
}

void start(shell::App& app) {
  auto db = app.state<storage::Storage>();
  if (!db) return;
  if (!features::enabled(**db, "line") && !features::enabled(**db, "agents")) return;
  if (g_running.exchange(true)) return;
  g_stop = false;
  rt::spawn(socket_task(app), "line socket");
}

void stop() {
  g_stop = true;
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard lock(g_outbound_mutex);
    queue = std::move(g_outbound);
    g_outbound.reset();
  }
  // Ends an open connection now rather than when the back end next closes it.
  if (queue) queue->push(Item{Item::Kind::Stop, {}});
}

void tick(shell::App& app) {
  auto db = app.state<storage::Storage>();
  if (!db) return;
  if (!features::enabled(**db, "line")) return;
  if (auto cloud = (*db)->get_string_setting("line_cloud"); cloud && *cloud != "true") return;
  if (!g_running) return;
  pull_pages(app);
  const int64_t synced = storage::parse_setting_int((*db)->get_string_setting("line_synced_at").value_or("")).value_or(0);
  const int64_t now = vclock::get().now_ms();
  if (now - synced < kSyncEveryMs) return;
  // The upload logs its own failures; its result is not needed here.
  rt::spawn(
      [](shell::App& app) -> rt::Task<void> {
        auto upload = [&app] { return sync(app); };
        (void)co_await rt::on_blocking(std::move(upload));
      }(app),
      "line cloud copy");
}

void send(json value, std::optional<http::Egress> described) {
  std::lock_guard lock(g_outbound_mutex);
  if (g_outbound) g_outbound->push(Item{Item::Kind::Outbound, jsonx::dump(value), false, std::move(described)});
}

std::optional<std::string> socket_url() {
  auto token = backend::session_token();
  if (!token) return std::nullopt;
  return fmt::format("{}/v1/line/socket?token={}", backend::socket_form(backend::base_url()), url_encode(*token));
}

bool socket_open() { return g_open.load(); }
bool running() { return g_running.load(); }

}  // namespace line
