// The live recogniser's socket thread: connect, configure the session,
// append each chunk, commit at pauses and long stretches, clear long
// silence, read the service's events into the transcript, close cleanly.
#include "voice/dictate_live.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/clock.h"
#include "core/egress.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/websocket.h"
#include "voice/dictate.h"

namespace dictate_live {

using Shared = meeting_stream::LiveStream::Shared;
using meeting_transcribe::Speaker;
using meeting_transcribe::Transcript;

std::string session_update(std::string_view prompt, const std::vector<std::string>& keywords,
                           const std::vector<std::string>& languages) {
  jsonx::ordered_json transcription;
  transcription["model"] = "gpt-live-transcribe";
  transcription["prompt"] = std::string(prompt);
  transcription["keywords"] = keywords;
  transcription["languages"] = languages;
  transcription["delay"] = "low";
  jsonx::ordered_json format;
  format["type"] = "audio/pcm";
  format["rate"] = 24000;
  jsonx::ordered_json input;
  input["format"] = format;
  input["transcription"] = transcription;
  input["turn_detection"] = nullptr;
  jsonx::ordered_json session;
  session["type"] = "transcription";
  session["audio"]["input"] = input;
  jsonx::ordered_json j;
  j["type"] = "session.update";
  j["session"] = session;
  return j.dump(-1, ' ', false, jsonx::ordered_json::error_handler_t::replace);
}

std::vector<float> resample(const std::vector<float>& samples, double from, double to) {
  if (samples.empty()) return {};
  if (std::fabs(from - to) < 1.0 || !(to > 0) || !(from > 0)) return samples;
  const double ratio = from / to;
  const auto n = static_cast<size_t>(std::floor(static_cast<double>(samples.size()) / ratio));
  std::vector<float> out(n);
  const size_t last = samples.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const auto at = static_cast<size_t>(std::floor(p));
    const float a = samples[std::min(at, last)], b = samples[std::min(at + 1, last)];
    out[i] = a + (b - a) * static_cast<float>(p - std::floor(p));
  }
  return out;
}

namespace {

constexpr std::string_view kCommit = R"({"type":"input_audio_buffer.commit"})";
constexpr std::string_view kClear = R"({"type":"input_audio_buffer.clear"})";
// Bytes on the wire for one second of audio: 24 kHz of 16-bit PCM in base64.
constexpr double kWireBytesPerSecond = 24000.0 * 2 * 4 / 3;

int64_t now_ms() { return vclock::get().mono_ns() / 1'000'000; }

std::string languages_list(const std::vector<std::string>& languages) {
  std::string out = "[";
  for (size_t i = 0; i < languages.size(); ++i) out += (i ? ", \"" : "\"") + languages[i] + "\"";
  return out + "]";
}

// The loop's state between commits.
struct Stream {
  double uncommitted = 0;  // seconds
  std::optional<int64_t> stretch_start, last_speech;
  bool has_speech = false;
  int open_commits = 0;
  std::string partial;
  void reset() {
    uncommitted = 0;
    stretch_start.reset();
    last_speech.reset();
    has_speech = false;
  }
};

// One event of the service; an error text when it ends the session.
std::optional<std::string> handle_event(std::string_view frame, Stream& st, Transcript& transcript) {
  auto parsed = jsonx::parse_one(frame);
  if (!parsed) return std::nullopt;
  const auto& j = *parsed;
  std::string type;
  if (j.is_object() && j.contains("type") && j["type"].is_string()) type = j["type"].get<std::string>();
  if (type == "conversation.item.input_audio_transcription.delta") {
    if (j.contains("delta") && j["delta"].is_string()) st.partial += j["delta"].get<std::string>();
    transcript.set_partial(Speaker::Me, text::trim(st.partial));
  } else if (type == "conversation.item.input_audio_transcription.completed") {
    std::string t;
    if (j.contains("transcript") && j["transcript"].is_string()) t = text::trim(j["transcript"].get<std::string>());
    st.open_commits = std::max(0, st.open_commits - 1);
    st.partial.clear();
    transcript.set_partial(Speaker::Me, "");
    if (!t.empty()) transcript.append_final_in(Speaker::Me, std::nullopt, t, std::nullopt);
  } else if (type == "error") {
    std::string message = "unknown error", code;
    if (const auto* e = j.contains("error") && j["error"].is_object() ? &j["error"] : nullptr) {
      if (e->contains("message") && (*e)["message"].is_string()) message = (*e)["message"].get<std::string>();
      if (e->contains("code") && (*e)["code"].is_string()) code = (*e)["code"].get<std::string>();
    }
    dictate::log(fmt::format("[dictate] live recogniser error {}: {}", code, message));
    // A rejected append or commit (a buffer too short to commit) costs one
    // open commit, not the session.
    if (code.find("input_audio_buffer") != std::string::npos) {
      st.open_commits = std::max(0, st.open_commits - 1);
      return std::nullopt;
    }
    return fmt::format("{} {}", code, message);
  } else if (type == "session.created" || type == "session.updated" || type == "input_audio_buffer.committed" ||
             type == "input_audio_buffer.cleared" || type == "conversation.item.created" ||
             type == "conversation.item.added" || type == "conversation.item.done") {
  } else {
    dictate::log(fmt::format("[dictate] live recogniser: {}", type));
  }
  return std::nullopt;
}

std::optional<std::string> run_session(const backend::SocketEndpoint& endpoint, Shared& s, Transcript& transcript,
                                       const Config& config, double rate) {
  // Long silences carry only appends of silence; the loop decides the end.
  auto client = meeting_stream::connect_shared(endpoint, s);
  if (!client) return client.error();
  auto& socket = **client;
  if (!socket.send_text(session_update(config.prompt, config.keywords, config.languages)))
    return std::string("session: the socket closed");
  dictate::log(fmt::format("[dictate] live recogniser connected ({} keyword(s), languages {})", config.keywords.size(),
                           languages_list(config.languages)));

  const double r = std::isnan(rate) ? 1.0 : std::max(rate, 1.0);
  Stream st;
  bool stopping = false;
  int64_t stopped_at = 0;
  auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  auto send = [&](std::string_view text) { return socket.send_text(std::string(text)); };

  std::unique_lock lock(s.mutex);
  while (true) {
    if (s.failed.load()) return std::string("marked failed");
    s.changed.wait_until(lock, next_tick, [&] {
      return !s.messages.empty() || s.closed_reason || (!stopping && (!s.audio.empty() || s.audio_closed));
    });
    if (!s.messages.empty()) {
      auto messages = std::exchange(s.messages, {});
      lock.unlock();
      for (const auto& m : messages)
        if (auto error = handle_event(m, st, transcript)) return error;
      lock.lock();
      continue;
    }
    if (s.closed_reason) {
      const std::string reason = *s.closed_reason;
      lock.unlock();
      transcript.set_partial(Speaker::Me, "");
      if (reason == "closed by the server") return stopping ? std::nullopt : std::optional<std::string>(reason);
      return fmt::format("socket: {}", reason);
    }
    if (!stopping && !s.audio.empty()) {
      auto chunk = std::move(s.audio.front());
      s.audio.pop_front();
      s.audio_samples -= std::min(s.audio_samples, chunk.size());
      const double waiting = static_cast<double>(s.audio_samples) / r +
                             static_cast<double>(socket.queued_bytes()) / kWireBytesPerSecond;
      lock.unlock();
      if (waiting > kMaxQueuedSeconds) return std::string("the audio queue overflowed");
      double sum = 0;
      for (float v : chunk) sum += static_cast<double>(v) * v;
      const int64_t now = now_ms();
      if (!chunk.empty() && std::sqrt(sum / static_cast<double>(chunk.size())) > 0.012) {
        st.last_speech = now;
        st.has_speech = true;
        if (!st.stretch_start) st.stretch_start = now;
      }
      st.uncommitted += static_cast<double>(chunk.size()) / r;
      const std::string audio = base64::encode(meeting_stream::pcm16(resample(chunk, rate, 24000)));
      if (!send(R"({"type":"input_audio_buffer.append","audio":")" + audio + "\"}")) return std::string("send failed");
      lock.lock();
      continue;
    }
    if (!stopping && s.audio_closed) {
      lock.unlock();
      stopping = true;
      stopped_at = now_ms();
      if (st.has_speech && st.uncommitted >= 0.22) {
        if (!send(kCommit)) return std::string("send failed");
        ++st.open_commits;
      }
      lock.lock();
      continue;
    }
    if (std::chrono::steady_clock::now() < next_tick) continue;
    next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    lock.unlock();
    const int64_t now = now_ms();
    if (stopping) {
      if (!(st.open_commits > 0 && now - stopped_at <= 5000)) {
        transcript.set_partial(Speaker::Me, "");
        socket.close();
        return std::nullopt;
      }
    } else {
      const bool pause = st.has_speech && st.last_speech && now - *st.last_speech >= 550;
      const bool long_stretch = st.has_speech && st.stretch_start && now - *st.stretch_start >= 14'000;
      if (pause || long_stretch) {
        if (st.uncommitted >= 0.22) {
          if (!send(kCommit)) return std::string("send failed");
          ++st.open_commits;
          st.reset();
        }
      } else if (!st.has_speech && st.uncommitted >= 14.0) {
        if (!send(kClear)) return std::string("send failed");
        st.uncommitted = 0;
        st.stretch_start.reset();
      }
    }
    lock.lock();
  }
}

void socket_thread(backend::SocketEndpoint endpoint, std::shared_ptr<Shared> s, std::shared_ptr<Transcript> transcript,
                   Config config, double rate) {
  pthread_setname_np(pthread_self(), "dictate-live");
  std::optional<std::string> error;
  bool panicked = false;
  try {
    error = run_session(endpoint, *s, *transcript, config, rate);
  } catch (const std::exception&) {
    panicked = true;
  }
  if (panicked) error = "the recogniser thread panicked";
  if (!error) {
    dictate::log("[dictate] live recogniser closed");
  } else {
    if (!panicked) dictate::log(fmt::format("[dictate] live recogniser failed: {}", *error));
    {
      std::lock_guard lock(s->error_mutex);
      s->error = *error;
    }
    s->failed = true;
  }
  s->finished = true;
}

}  // namespace

std::optional<std::shared_ptr<LiveTranscribe>> LiveTranscribe::open(std::shared_ptr<Transcript> transcript,
                                                                    Config config, double sample_rate) {
  auto endpoint = backend::dictate_socket();
  if (!endpoint) return std::nullopt;
  return open_at(std::move(*endpoint), std::move(transcript), std::move(config), sample_rate);
}

std::shared_ptr<LiveTranscribe> LiveTranscribe::open_at(backend::SocketEndpoint endpoint,
                                                        std::shared_ptr<Transcript> transcript, Config config,
                                                        double sample_rate) {
  std::shared_ptr<LiveTranscribe> live(new LiveTranscribe());
  live->shared_ = std::make_shared<Shared>();
  live->sample_rate_ = sample_rate;
  // The back end's socket carries its token in the address; the user's own
  // key goes in a header.
  live->via_backend_ = !endpoint.auth.has_value();
  try {
    std::thread(socket_thread, std::move(endpoint), live->shared_, std::move(transcript), std::move(config), sample_rate)
        .detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(live->shared_->error_mutex);
    live->shared_->error = "the recogniser could not start";
    live->shared_->failed = true;
    live->shared_->finished = true;
  }
  return live;
}

LiveTranscribe::~LiveTranscribe() { close_channel(); }

void LiveTranscribe::close_channel() { meeting_stream::close_audio(*shared_); }

void LiveTranscribe::send(const std::vector<float>& samples) { meeting_stream::push_audio(*shared_, samples); }

std::optional<std::string> LiveTranscribe::error() const { return meeting_stream::error_of(*shared_); }

void LiveTranscribe::finish(std::string_view description) {
  close_channel();
  const double rate = std::isnan(sample_rate_) ? 1.0 : std::max(sample_rate_, 1.0);
  egress::record_audio("dictation", via_backend_, "openai", description,
                       static_cast<double>(shared_->samples_sent.load()) / rate);
  meeting_stream::wait_finished(*shared_, std::chrono::seconds(6));
}

}  // namespace dictate_live
