// A recording stream on libpulse's threaded main loop.
#include "platform/pulse_record.h"

#include <algorithm>
#include <string>

#include "platform/pulse_connection.h"

namespace pulse {

struct Record::Impl {
  std::unique_ptr<Connection> conn;
  pa_stream* stream = nullptr;
  Tap tap;
  int rate = 0;
  int channels = 1;
  bool stopped = false;

  ~Impl() {
    if (conn) conn->release(stream);
  }

  // On the server thread: hand every fragment to the tap.
  static void on_read(pa_stream* s, size_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      // A hole (data null) is dropped without a call.
      if (data && impl->tap && !impl->stopped) impl->tap(static_cast<const float*>(data), bytes / sizeof(float));
      pa_stream_drop(s);
    }
  }
};

Record::Record(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Record::~Record() { stop(); }

Result<std::unique_ptr<Record>> Record::open(std::string_view device, std::string_view name, Tap tap,
                                             std::chrono::milliseconds limit, Format format) {
  auto impl = std::make_unique<Impl>();
  impl->tap = std::move(tap);
  impl->conn = Connection::open(name, limit);
  if (!impl->conn) return std::unexpected(std::string(kNoSoundServer));
  std::string source = device.empty() ? std::string("@DEFAULT_SOURCE@") : std::string(device);

  // The source's own rate and channels unless the caller names them: the
  // stream then records unconverted.
  pa_operation* op = nullptr;
  pa_sample_spec own{};
  {
    Connection::Lock lock(impl->conn->loop);
    op = pa_context_get_source_info_by_name(
        impl->conn->context, source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* out) {
          if (eol == 0 && info) *static_cast<pa_sample_spec*>(out) = info->sample_spec;
        },
        &own);
  }
  if (!impl->conn->run_operation(op) || own.rate == 0) return std::unexpected(std::string(kNoSource));
  impl->rate = format.rate > 0 ? format.rate : static_cast<int>(own.rate);
  impl->channels = format.channels > 0 ? format.channels : std::max(1, static_cast<int>(own.channels));

  std::string app(name);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(impl->rate), static_cast<uint8_t>(impl->channels)};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(2048 * sizeof(float) * impl->channels);
  int rc = -1;
  {
    Connection::Lock lock(impl->conn->loop);
    impl->stream = pa_stream_new(impl->conn->context, app.c_str(), &spec, nullptr);
    if (impl->stream) {
      pa_stream_set_read_callback(impl->stream, &Impl::on_read, impl.get());
      rc = pa_stream_connect_record(
          impl->stream, source.c_str(), &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE));
    }
  }
  if (rc < 0 || !impl->conn->wait_ready(impl->stream, limit))
    return std::unexpected(std::string(kNotRecording));
  return std::unique_ptr<Record>(new Record(std::move(impl)));
}

int Record::rate() const { return impl_->rate; }
int Record::channels() const { return impl_->channels; }

std::optional<uint64_t> Record::latency_usec() {
  if (impl_->stopped) return std::nullopt;
  return impl_->conn->latency_usec(impl_->stream);
}

void Record::stop() {
  if (!impl_ || impl_->stopped) return;
  Connection::Lock lock(impl_->conn->loop);
  impl_->stopped = true;
  pa_stream_set_read_callback(impl_->stream, nullptr, nullptr);
  pa_stream_disconnect(impl_->stream);
}

}  // namespace pulse
