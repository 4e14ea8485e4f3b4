#pragma once
// A threaded main loop with a ready context on the sound server, shared by
// the playback and recording streams.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace pulse {

struct Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  // None when the server does not answer within `limit`.
  static std::unique_ptr<Connection> open(std::string_view name, std::chrono::milliseconds limit) {
    auto c = std::make_unique<Connection>();
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) return nullptr;
    std::string app(name);
    c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), app.c_str());
    if (!c->context || pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(c->loop) < 0)
      return nullptr;
    auto* ctx = c->context;
    if (!c->wait_until([&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; },
                       [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)); }, limit))
      return nullptr;
    return c;
  }

  // Stops the loop's thread, then lets go of the stream (done before the
  // connection itself goes).
  void release(pa_stream*& s) {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (s) {
      pa_stream_disconnect(s);
      pa_stream_unref(s);
      s = nullptr;
    }
  }

  // Polls `ready` (under the loop's lock) until true, `failed` or the limit.
  template <typename Ready, typename Failed>
  bool wait_until(Ready ready, Failed failed, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      pa_threaded_mainloop_lock(loop);
      bool ok = ready(), bad = failed();
      pa_threaded_mainloop_unlock(loop);
      if (ok) return true;
      if (bad || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Waits for a stream to become ready (false when it fails or times out).
  bool wait_ready(pa_stream* s, std::chrono::milliseconds limit) {
    return wait_until([&] { return pa_stream_get_state(s) == PA_STREAM_READY; },
                      [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); }, limit);
  }

  bool run_operation(pa_operation* op) {
    if (!op) return false;
    bool done = wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, [] { return false; },
                           std::chrono::milliseconds(2000));
    pa_threaded_mainloop_lock(loop);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop);
    return done;
  }

  // Queued-to-heard (or captured-to-read) delay of a stream in
  // microseconds, when the server's timing is known.
  std::optional<uint64_t> latency_usec(pa_stream* s) {
    pa_threaded_mainloop_lock(loop);
    pa_usec_t usec = 0;
    int negative = 0;
    bool ok = pa_stream_get_latency(s, &usec, &negative) == 0;
    pa_threaded_mainloop_unlock(loop);
    if (!ok) return std::nullopt;
    return negative ? 0 : usec;
  }

  struct Lock {
    pa_threaded_mainloop* loop;
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
  };
};

}  // namespace pulse
