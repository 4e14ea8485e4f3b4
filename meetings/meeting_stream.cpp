// The live transcription socket: one thread per stream drives one
// WebSocket connection to its end (audio out, keep-alives, the close
// request, results in) and reports how it ended.
#include "meetings/meeting_stream.h"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/egress.h"
#include "models/backend.h"
#include "platform/websocket.h"

namespace meeting_stream {

namespace {

using Clock = std::chrono::steady_clock;
using meeting_transcribe::log_meeting;

std::string side_label(Speaker side) { return side == Speaker::Me ? "You" : "Others"; }

double rate_or_one(double rate) { return std::isnan(rate) ? 1.0 : std::max(rate, 1.0); }

// Runs one connection to its end: the error text, or none for a normal end.
std::optional<std::string> run_connection(const backend::SocketEndpoint& endpoint, LiveStream::Shared& s,
                                          Transcript& transcript, Speaker side, double rate) {
  // Silence on a call can leave the provider with nothing to say for long;
  // the keep-alives and the close rules end this socket instead.
  auto client = connect_shared(endpoint, s);
  if (!client) return client.error();
  auto& socket = **client;
  log_meeting(fmt::format("streaming transcript connected ({})", side_label(side)));
  Pending pending;
  bool closing = false;
  auto next_keepalive = Clock::now();
  auto last_turn = Clock::now();
  const size_t max_queued = static_cast<size_t>(kMaxQueuedSeconds * rate_or_one(rate));

  std::unique_lock lock(s.mutex);
  while (true) {
    const auto turn_deadline = last_turn + std::chrono::seconds(4);
    auto wake = next_keepalive;
    if (closing) wake = std::min(wake, turn_deadline);
    s.changed.wait_until(lock, wake, [&] {
      return !s.messages.empty() || s.closed_reason || (!closing && (!s.audio.empty() || s.audio_closed));
    });
    const auto now = Clock::now();
    // d. The provider's messages.
    if (!s.messages.empty()) {
      auto messages = std::exchange(s.messages, {});
      lock.unlock();
      for (const auto& m : messages) handle_message(m, side, transcript, pending);
      lock.lock();
      last_turn = Clock::now();
      continue;
    }
    if (s.closed_reason) {
      std::string reason = *s.closed_reason;
      lock.unlock();
      pending.flush(side, transcript);
      if (reason == "closed by the server") return closing ? std::nullopt : std::optional<std::string>(reason);
      return fmt::format("socket: {}", reason);
    }
    // a. Audio, or the end of it.
    if (!closing && !s.audio.empty()) {
      auto chunk = std::move(s.audio.front());
      s.audio.pop_front();
      s.audio_samples -= std::min(s.audio_samples, chunk.size());
      const size_t waiting = s.audio_samples + socket.queued_bytes() / 2;
      lock.unlock();
      if (waiting > max_queued) {
        // The provider is not reading: fail so the owner can replace the
        // stream rather than let the call's audio pile up.
        pending.flush(side, transcript);
        return std::string("the provider stopped taking audio");
      }
      if (!socket.send_binary(pcm16(chunk))) return std::string("send failed");
      lock.lock();
      last_turn = Clock::now();
      continue;
    }
    if (!closing && s.audio_closed) {
      closing = true;
      lock.unlock();
      (void)socket.send_text(R"({"type":"CloseStream"})");
      lock.lock();
      last_turn = Clock::now();
      continue;
    }
    // b. The keep-alive tick; missed ticks are not made up.
    if (now >= next_keepalive) {
      next_keepalive = now + std::chrono::seconds(8);
      lock.unlock();
      (void)socket.send_text(R"({"type":"KeepAlive"})");
      lock.lock();
      last_turn = Clock::now();
      continue;
    }
    // c. Quiet for 4 s after the close request.
    if (closing && now >= turn_deadline) {
      lock.unlock();
      pending.flush(side, transcript);
      return std::nullopt;
    }
  }
}

void stream_thread(backend::SocketEndpoint endpoint, std::shared_ptr<LiveStream::Shared> s,
                   std::shared_ptr<Transcript> transcript, Speaker side, double rate) {
  const std::string label = side_label(side);
  std::optional<std::string> error;
  bool panicked = false;
  try {
    error = run_connection(endpoint, *s, *transcript, side, rate);
  } catch (const std::exception&) {
    panicked = true;
  }
  if (panicked) {
    log_meeting(fmt::format("streaming transcript panicked ({})", label));
    {
      std::lock_guard lock(s->error_mutex);
      s->error = "panicked";
    }
    s->failed = true;
  } else if (error) {
    log_meeting(fmt::format("streaming transcript failed ({}): {}", label, *error));
    {
      std::lock_guard lock(s->error_mutex);
      s->error = *error;
    }
    s->failed = true;
  } else {
    log_meeting(fmt::format("streaming transcript closed ({})", label));
  }
  s->finished = true;
}

}  // namespace

std::string pcm16(const std::vector<float>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (float x : samples) {
    int32_t v = 0;
    if (!std::isnan(x)) {
      v = static_cast<int32_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
      v = std::clamp(v, -32768, 32767);
    }
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string meeting_query(double sample_rate, Speaker side) {
  const double r = std::isnan(sample_rate) || sample_rate < 0 ? 0.0 : std::floor(sample_rate + 0.5);
  return fmt::format(
      "model={}&language=multi&encoding=linear16&sample_rate={}&channels=1&smart_format=true&punctuate=true&"
      "interim_results=true&endpointing=300&utterance_end_ms=1000&diarize={}",
      "nova-3", static_cast<uint64_t>(r), side == Speaker::Others ? "true" : "false");
}

std::unique_ptr<LiveStream> LiveStream::open(Speaker side, std::shared_ptr<Transcript> transcript, double sample_rate) {
  return open_with(meeting_query(sample_rate, side), "meeting_live", side, std::move(transcript), sample_rate);
}

std::unique_ptr<LiveStream> LiveStream::open_with(std::string query, std::string_view purpose, Speaker side,
                                                  std::shared_ptr<Transcript> transcript, double sample_rate) {
  auto endpoint = backend::listen_socket(query);
  if (!endpoint) return nullptr;
  std::unique_ptr<LiveStream> stream(new LiveStream());
  stream->purpose = purpose == "dictation" ? "dictation" : "meeting_live";
  stream->shared = std::make_shared<Shared>();
  stream->sample_rate = sample_rate;
  stream->side = side;
  try {
    std::thread(stream_thread, std::move(*endpoint), stream->shared, std::move(transcript), side, sample_rate).detach();
  } catch (const std::system_error& e) {
    // Without its thread the stream cannot work: it is failed from the start.
    std::lock_guard lock(stream->shared->error_mutex);
    stream->shared->error = fmt::format("could not start the stream: {}", e.what());
    stream->shared->failed = true;
    stream->shared->finished = true;
  }
  return stream;
}

LiveStream::~LiveStream() { close_channel(); }

void LiveStream::close_channel() { close_audio(*shared); }

void LiveStream::push(const std::vector<float>& samples) { push_audio(*shared, samples); }

std::optional<std::string> LiveStream::last_error() const { return error_of(*shared); }

std::expected<std::unique_ptr<ws::Client>, std::string> connect_shared(const backend::SocketEndpoint& endpoint,
                                                                      LiveStream::Shared& s) {
  auto request = backend::ws_request(endpoint);
  if (!request) return std::unexpected(request.error());
  auto hand = hand_over_to(s);
  ws::Callbacks callbacks;
  callbacks.on_message = [hand](ws::Message m) {
    if (!m.binary) hand.on_text(std::move(m.data));
  };
  callbacks.on_closed = hand.on_closed;
  ws::Options options;
  options.idle_timeout = std::chrono::hours(24);
  auto client = ws::Client::connect(ws::Target{request->tls, request->host, request->port, request->target, request->headers},
                                    callbacks, options);
  if (!client) {
    backend::SocketFailure failure{client.error().status, client.error().body, client.error().message};
    return std::unexpected(fmt::format("connect: {}", backend::ws_connect_error(failure)));
  }
  return std::move(*client);
}

ShareCallbacks hand_over_to(LiveStream::Shared& s) {
  // The callbacks run on the socket's own thread; they only hand over.
  auto shared = &s;
  ShareCallbacks c;
  c.on_text = [shared](std::string text) {
    {
      std::lock_guard lock(shared->mutex);
      shared->messages.push_back(std::move(text));
    }
    shared->changed.notify_all();
  };
  c.on_closed = [shared](std::string reason) {
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->closed_reason) shared->closed_reason = std::move(reason);
    }
    shared->changed.notify_all();
  };
  return c;
}

void push_audio(LiveStream::Shared& s, const std::vector<float>& samples) {
  if (s.failed.load()) return;
  {
    std::lock_guard lock(s.mutex);
    if (s.audio_closed) return;
    s.samples_sent.fetch_add(samples.size(), std::memory_order_relaxed);
    s.audio.push_back(samples);
    s.audio_samples += samples.size();
  }
  s.changed.notify_all();
}

void close_audio(LiveStream::Shared& s) {
  {
    std::lock_guard lock(s.mutex);
    if (s.audio_closed) return;
    s.audio_closed = true;
  }
  s.changed.notify_all();
}

std::optional<std::string> error_of(const LiveStream::Shared& s) {
  std::lock_guard lock(s.error_mutex);
  return s.error;
}

void wait_finished(const LiveStream::Shared& s, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (!s.finished.load() && Clock::now() - start < limit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void LiveStream::finish() {
  close_channel();
  const double seconds = static_cast<double>(shared->samples_sent.load()) / rate_or_one(sample_rate);
  const std::string label =
      purpose == "dictation"
          ? std::string("Your voice while you dictated, streamed as you spoke and typed into the field you were in. "
                        "Nothing kept by the provider.")
          : fmt::format("Live audio of your call ({}), streamed while notes ran. Nothing kept by the provider.",
                        side_label(side));
  egress::record_audio(purpose, true, "deepgram", label, seconds);
  wait_finished(*shared, std::chrono::seconds(6));
}

}  // namespace meeting_stream
