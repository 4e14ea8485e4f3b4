// Recording the other programs' playback streams one by one on libpulse's
// threaded main loop, and mixing them on demand.
#include "platform/pulse_others.h"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/pulse_connection.h"

namespace pulse {

struct OtherPlayback::Impl {
  // One recorded stream: the program's playback stream (a sink input) and
  // the monitor stream on its output that hears only it.
  struct Other {
    Impl* impl = nullptr;
    uint32_t input = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
  };
  // What an info request carries to its answer.
  struct Asked {
    Impl* impl;
    uint32_t input;
  };

  std::unique_ptr<Connection> conn;
  std::string name;
  int rate = 48000;
  int own_pid = 0;
  bool stopped = false;
  std::map<uint32_t, std::unique_ptr<Other>> others;  // by input; the loop's thread only

  std::mutex mu;
  std::map<uint32_t, std::deque<float>> heard;  // by input, not yet mixed

  ~Impl() {
    if (!conn) return;
    pa_stream* none = nullptr;
    conn->release(none);  // stops the loop's thread
    for (auto& [input, o] : others) {
      pa_stream_disconnect(o->stream);
      pa_stream_unref(o->stream);
    }
    others.clear();
  }

  // A stream's recording held this long unmixed is old: the oldest goes.
  // An output hands its sound on in blocks of up to 2 s, to the pacing
  // recording and to these alike, so one block may wait for the other.
  size_t held_limit() const { return static_cast<size_t>(rate) * 5; }

  void forget(uint32_t input) {
    auto it = others.find(input);
    if (it != others.end()) {
      pa_stream_set_read_callback(it->second->stream, nullptr, nullptr);
      pa_stream_disconnect(it->second->stream);
      pa_stream_unref(it->second->stream);
      others.erase(it);
    }
    std::lock_guard lock(mu);
    heard.erase(input);
  }

  static void on_read(pa_stream* s, size_t, void* user) {
    auto* o = static_cast<Other*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      if (data) {
        const auto* v = static_cast<const float*>(data);
        const size_t n = bytes / sizeof(float);
        std::lock_guard lock(o->impl->mu);
        auto& q = o->impl->heard[o->input];
        q.insert(q.end(), v, v + n);
        const size_t limit = o->impl->held_limit();
        if (q.size() > limit) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - limit));
      }
      pa_stream_drop(s);
    }
  }

  void record(uint32_t input, uint32_t sink, const char* monitor) {
    if (stopped || !monitor) return;
    if (auto it = others.find(input); it != others.end()) {
      const auto state = pa_stream_get_state(it->second->stream);
      if (it->second->sink == sink && PA_STREAM_IS_GOOD(state)) return;
      forget(input);  // moved to another output, or its recording ended
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 1};
    pa_stream* s = pa_stream_new(conn->context, name.c_str(), &spec, nullptr);
    if (!s) return;
    auto o = std::make_unique<Other>(Other{this, input, sink, s});
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(1024 * sizeof(float));
    pa_stream_set_read_callback(s, &on_read, o.get());
    if (pa_stream_set_monitor_stream(s, input) < 0 ||
        pa_stream_connect_record(s, monitor, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      pa_stream_unref(s);
      return;
    }
    others[input] = std::move(o);
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* asked = static_cast<Asked*>(user);
    if (eol == 0 && info) asked->impl->record(asked->input, info->index, info->monitor_source_name);
    if (eol != 0) delete asked;
  }

  static void on_input(pa_context* c, const pa_sink_input_info* info, int eol, void* user) {
    auto* impl = static_cast<Impl*>(user);
    if (eol != 0 || !info || impl->stopped) return;
    // This program's own streams (its speech) are left out.
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (pid && std::atoi(pid) == impl->own_pid) return;
    auto* asked = new Asked{impl, info->index};
    pa_operation* op = pa_context_get_sink_info_by_index(c, info->sink, &on_sink, asked);
    if (op) pa_operation_unref(op);
    else delete asked;
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* user) {
    auto* impl = static_cast<Impl*>(user);
    if (impl->stopped || (t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      impl->forget(index);
      return;
    }
    pa_operation* op = pa_context_get_sink_input_info(c, index, &on_input, impl);
    if (op) pa_operation_unref(op);
  }
};

OtherPlayback::OtherPlayback(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OtherPlayback::~OtherPlayback() { stop(); }

Result<std::unique_ptr<OtherPlayback>> OtherPlayback::open(std::string_view name, int rate,
                                                           std::chrono::milliseconds limit) {
  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->rate = rate;
  impl->own_pid = static_cast<int>(getpid());
  impl->conn = Connection::open(name, limit);
  if (!impl->conn) return std::unexpected(std::string("the sound server did not answer"));
  pa_operation* listed = nullptr;
  {
    Connection::Lock lock(impl->conn->loop);
    // Watch first, then list: a stream that starts in between is seen twice,
    // and recorded once.
    pa_context_set_subscribe_callback(impl->conn->context, &Impl::on_event, impl.get());
    if (pa_operation* op = pa_context_subscribe(impl->conn->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
      pa_operation_unref(op);
    listed = pa_context_get_sink_input_info_list(impl->conn->context, &Impl::on_input, impl.get());
  }
  if (!impl->conn->run_operation(listed)) return std::unexpected(std::string("the sound server did not answer"));
  return std::unique_ptr<OtherPlayback>(new OtherPlayback(std::move(impl)));
}

void OtherPlayback::mix_into(float* out, size_t n) {
  std::lock_guard lock(impl_->mu);
  for (auto& [input, q] : impl_->heard) {
    const size_t take = std::min(n, q.size());
    for (size_t i = 0; i < take; ++i) out[i] += q[i];
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(take));
  }
}

void OtherPlayback::stop() {
  if (!impl_ || impl_->stopped) return;
  Connection::Lock lock(impl_->conn->loop);
  impl_->stopped = true;
  pa_context_set_subscribe_callback(impl_->conn->context, nullptr, nullptr);
  for (auto& [input, o] : impl_->others) pa_stream_set_read_callback(o->stream, nullptr, nullptr);
}

}  // namespace pulse
