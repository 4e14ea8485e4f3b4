// A playback stream on libpulse's threaded main loop.
#include "platform/pulse_playback.h"

#include "platform/pulse_connection.h"

namespace pulse {

struct Playback::Impl {
  std::unique_ptr<Connection> conn;
  pa_stream* stream = nullptr;
  bool stopped = false;

  ~Impl() {
    if (conn) conn->release(stream);
  }
};

Playback::Playback(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Playback::~Playback() { stop(); }

std::unique_ptr<Playback> Playback::open(int rate, std::string_view name, std::chrono::milliseconds limit) {
  auto impl = std::make_unique<Impl>();
  impl->conn = Connection::open(name, limit);
  if (!impl->conn) return nullptr;
  std::string app(name);
  pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
  int rc = -1;
  {
    Connection::Lock lock(impl->conn->loop);
    impl->stream = pa_stream_new(impl->conn->context, app.c_str(), &spec, nullptr);
    if (impl->stream)
      rc = pa_stream_connect_playback(
          impl->stream, nullptr, nullptr,
          static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE), nullptr, nullptr);
  }
  if (rc < 0 || !impl->conn->wait_ready(impl->stream, limit)) return nullptr;
  return std::unique_ptr<Playback>(new Playback(std::move(impl)));
}

bool Playback::write(std::string_view bytes) {
  size_t n = bytes.size() & ~size_t{1};
  if (n == 0) return !impl_->stopped;
  pa_threaded_mainloop_lock(impl_->conn->loop);
  bool ok = !impl_->stopped && pa_stream_get_state(impl_->stream) == PA_STREAM_READY &&
            pa_stream_write(impl_->stream, bytes.data(), n, nullptr, 0, PA_SEEK_RELATIVE) == 0;
  pa_threaded_mainloop_unlock(impl_->conn->loop);
  return ok;
}

bool Playback::flush() {
  pa_threaded_mainloop_lock(impl_->conn->loop);
  pa_operation* op = impl_->stopped ? nullptr : pa_stream_flush(impl_->stream, nullptr, nullptr);
  pa_threaded_mainloop_unlock(impl_->conn->loop);
  return impl_->conn->run_operation(op);
}

void Playback::stop() {
  if (!impl_ || impl_->stopped) return;
  pa_threaded_mainloop_lock(impl_->conn->loop);
  pa_operation* op = pa_stream_cork(impl_->stream, 1, nullptr, nullptr);
  pa_threaded_mainloop_unlock(impl_->conn->loop);
  impl_->conn->run_operation(op);
  pa_threaded_mainloop_lock(impl_->conn->loop);
  pa_stream_disconnect(impl_->stream);
  impl_->stopped = true;
  pa_threaded_mainloop_unlock(impl_->conn->loop);
}

std::optional<uint64_t> Playback::played_usec() {
  pa_threaded_mainloop_lock(impl_->conn->loop);
  pa_usec_t usec = 0;
  bool ok = !impl_->stopped && pa_stream_get_time(impl_->stream, &usec) == 0;
  pa_threaded_mainloop_unlock(impl_->conn->loop);
  if (!ok) return std::nullopt;
  return usec;
}

std::optional<uint64_t> Playback::latency_usec() {
  if (impl_->stopped) return std::nullopt;
  return impl_->conn->latency_usec(impl_->stream);
}

}  // namespace pulse
