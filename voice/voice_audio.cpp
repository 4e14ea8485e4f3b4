// The conversation's audio thread on PulseAudio: microphone tap with echo
// cancellation and resampling, the agent's voice with its jitter buffer,
// interrupts, rebuilds and the render check.
#include "voice/voice_audio.h"

#include <cmath>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "platform/pulse_playback.h"
#include "platform/pulse_record.h"
#include "platform/echo_canceller.h"
#include "platform/resample.h"
#include "voice/ears.h"
#include "voice/voice_log.h"

namespace agent {

std::atomic<uint64_t> MIC_BUFFER_COUNT{0};
std::atomic<float> MIC_PEAK{0.0f};
std::atomic<bool> ECHO_CANCELLED{false};
std::atomic<bool> VOICE_OWN_ENGINE{false};

using json = nlohmann::json;
using audio::EchoCanceller;
using audio::Resampler;
using audio::resample_to_16k;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

void PlayerQueue::send(PlayerMsg msg) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(msg));
  }
  cv_.notify_one();
}

std::optional<PlayerMsg> PlayerQueue::receive_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return !items_.empty() || closed_; });
  if (!items_.empty()) {
    PlayerMsg m = std::move(items_.front());
    items_.pop_front();
    return m;
  }
  if (closed_) return PlayerMsg{PlayerMsg::Kind::Stop, {}};
  return std::nullopt;
}

void PlayerQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

void emit_live_level(const EmitFn& emit, std::string_view state, double rms) {
  if (emit) emit("live-level", json{{"level", std::clamp(rms * 3.5, 0.0, 1.0)}, {"state", std::string(state)}});
}

bool guarded_step(std::string_view step, const std::function<bool()>& action) {
  try {
    return action();
  } catch (const std::exception& e) {
    voice_log(fmt::format("[agent] {} threw: {}", step, e.what()));
  } catch (...) {
    voice_log(fmt::format("[agent] {} threw: unknown exception", step));
  }
  return false;
}

bool ears_hear_silence(uint64_t now_ms) {
  if (KEY_HELD.load()) return false;
  const uint64_t quiet = AGENT_QUIET_SINCE_MS.load();
  const uint64_t since = now_ms > quiet ? now_ms - quiet : 0;
  // Without echo cancelling the recogniser would take Nimbo's own voice,
  // and its tail in the room, for the user's words.
  if (AGENT_SPEAKING.load() || since <= 699) return ECHO_CANCELLED.load() ? PUSH_TO_TALK.load() : true;
  return PUSH_TO_TALK.load();
}

namespace {

constexpr int kVoiceRate = 24000;

double seconds_of(size_t bytes) { return static_cast<double>(bytes) * 0.5 / kVoiceRate; }

std::vector<float> floats_of(std::string_view bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    auto s = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i])) |
                                  static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    out[i] = static_cast<float>(s) / 32768.0f;
  }
  return out;
}

// The voice: a playback stream whose samples also feed the canceller when
// it shares the microphone ("on the microphone's engine").
struct VoicePlayer {
  std::unique_ptr<pulse::Playback> stream;
  EchoCanceller* canceller = nullptr;  // set: placed with the microphone
  std::optional<uint64_t> played_at_check;

  static std::unique_ptr<VoicePlayer> open(EchoCanceller* canceller) {
    auto p = std::make_unique<VoicePlayer>();
    bool ok = guarded_step(canceller ? "attaching the voice to the microphone's engine" : "player init", [&] {
      p->stream = pulse::Playback::open(kVoiceRate, "Nimbo");
      return p->stream != nullptr;
    });
    if (!ok) return nullptr;
    p->canceller = canceller;
    return p;
  }
  bool schedule(const std::string& bytes) {
    return guarded_step("scheduling audio", [&] {
      if (bytes.size() < 2) return true;
      if (!stream->write(bytes)) return false;
      if (canceller) {
        auto f = floats_of(bytes);
        canceller->far_end(f.data(), f.size());
      }
      return true;
    });
  }
  void interrupt() {
    guarded_step("interrupting playback", [&] { return stream->flush(); });
  }
  void stop() {
    guarded_step("stopping playback", [&] {
      stream->stop();
      return true;
    });
  }
  // Timing information valid and the play position moved since the last
  // reading.
  bool is_rendering() {
    return guarded_step("reading the voice's render time", [&] {
      auto now = stream->played_usec();
      if (!now) return false;
      bool moved = played_at_check && *now > *played_at_check;
      played_at_check = now;
      return moved || *now > 0;
    });
  }
};

}  // namespace

void run_voice_audio(AudioInputs in) {
  std::string source = in.source;
  if (source.empty())
    if (const char* env = std::getenv("PULSE_SOURCE")) source = env;

  // The tap's state, shared with the sound server's thread.
  struct TapState {
    std::mutex mutex;
    Resampler resampler;
    std::unique_ptr<EchoCanceller> canceller;
    std::atomic<uint64_t> level_counter{0};
  };
  auto tap = std::make_shared<TapState>();
  std::unique_ptr<pulse::Record> mic;
  bool started = guarded_step("starting the microphone", [&] {
    auto opened = pulse::Record::open(
        source, "Nimbo microphone", [tap, running = in.running, speaking = in.speaking, feed = in.mic,
                                     emit = in.emit](const float* samples, size_t n) {
          if (!running->load() || n == 0 || !samples) return;
          MIC_BUFFER_COUNT.fetch_add(1);
          float peak = 0;
          double sum = 0;
          for (size_t i = 0; i < n; ++i) {
            if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
            sum += static_cast<double>(samples[i]) * samples[i];
          }
          if (peak > MIC_PEAK.load()) MIC_PEAK.store(peak);
          if (tap->level_counter.fetch_add(1) % 2 == 0 && !speaking->load())
            emit_live_level(emit, "listening", std::sqrt(sum / static_cast<double>(n)));
          std::string bytes;
          {
            std::lock_guard lock(tap->mutex);
            std::vector<float> heard = tap->canceller ? tap->canceller->near_end(samples, n)
                                                      : std::vector<float>(samples, samples + n);
            bytes = resample_to_16k(tap->resampler, heard.data(), heard.size());
            if (RECOGNISER_EARS.load()) {
              const int64_t now = vclock::get().now_ms();
              if (ears_hear_silence(now < 0 ? 0 : static_cast<uint64_t>(now)))
                std::fill(heard.begin(), heard.end(), 0.0f);
              feed_ears(heard);
            }
          }
          if (!bytes.empty()) feed->send(std::move(bytes));
        });
    if (!opened) {
      voice_log(fmt::format("[agent] microphone start error: {}", opened.error()));
      return false;
    }
    mic = std::move(*opened);
    return true;
  });

  if (!started) {
    voice_log("[agent] mic engine failed to start");
    in.running->store(false);
    in.mic->close();
    // Degraded playback: the voice alone, until the loop ends it.
    auto player = VoicePlayer::open(nullptr);
    for (;;) {
      auto m = in.player->receive_for(std::chrono::hours(24));
      if (!m) continue;
      if (m->kind == PlayerMsg::Kind::Stop) break;
      if (m->kind == PlayerMsg::Kind::Interrupt) {
        if (player) player->interrupt();
        continue;
      }
      if (SELF_TEST.load()) continue;
      if (!player || !player->schedule(m->audio)) player = VoicePlayer::open(nullptr);
    }
    if (player) player->stop();
    return;
  }

  int rate = mic->rate();
  open_ears(in.running, rate);
  {
    std::lock_guard lock(tap->mutex);
    tap->resampler.in_rate = rate;
  }
  // The action reports true unless it threw.
  const bool enabled = guarded_step("enabling echo cancellation", [&] {
    auto canceller = EchoCanceller::create(rate, kVoiceRate);
    std::lock_guard lock(tap->mutex);
    tap->canceller = std::move(canceller);
    return true;
  });
  if (!enabled) voice_log("[agent] echo cancellation threw -- use headphones");
  else if (tap->canceller) voice_log("[agent] echo cancellation on");
  else voice_log("[agent] echo cancellation unavailable (the processing module did not start) -- use headphones");
  ECHO_CANCELLED.store(false);

  // First placement.
  std::unique_ptr<VoicePlayer> player;
  bool verified = true;
  if (!VOICE_OWN_ENGINE.load() && tap->canceller) {
    player = VoicePlayer::open(tap->canceller.get());
    if (player) {
      voice_log("[agent] voice and microphone on one engine (echo cancellation sees Nimbo)");
      verified = false;
    } else {
      voice_log("[agent] the voice could not join the microphone's engine -- playing it on its own");
    }
  }
  if (!player) player = VoicePlayer::open(nullptr);
  voice_log(fmt::format("[agent] mic streaming at {}Hz -> {}Hz", rate, 16000));

  std::string pending;
  steady::time_point pending_since{}, scheduled_until = steady::now();
  std::optional<steady::time_point> render_check;
  std::string replay;
  unsigned rebuild_failures = 0;
  auto set_delay = [&] {
    if (!tap->canceller || !player || !player->canceller) return;
    auto play = player->stream->latency_usec().value_or(0), rec = mic->latency_usec().value_or(0);
    tap->canceller->set_delay_ms(static_cast<int>((play + rec) / 1000));
  };

  std::function<void(const std::string&)> rebuild = [&](const std::string& audio) {
    bool own = VOICE_OWN_ENGINE.load() || rebuild_failures >= 2 || !tap->canceller;
    player = VoicePlayer::open(own ? nullptr : tap->canceller.get());
    ECHO_CANCELLED.store(false);
    if (!player) {
      ++rebuild_failures;
      voice_log(fmt::format("[agent] audio dropped after rebuilding the voice ({})", rebuild_failures));
      verified = true;
      render_check.reset();
      return;
    }
    if (player->schedule(audio)) {
      voice_log(fmt::format("[agent] voice rebuilt ({})",
                            own ? "own engine, no echo cancellation" : "on the microphone's engine"));
      rebuild_failures = 0;
    } else {
      ++rebuild_failures;
      voice_log(fmt::format("[agent] audio dropped after rebuilding the voice ({})", rebuild_failures));
    }
    if (own) {
      verified = true;
      render_check.reset();
    } else {
      verified = false;
      render_check = steady::now();
      replay += audio;
    }
  };
  auto schedule = [&](std::string audio) {
    auto start = std::max(steady::now(), scheduled_until);
    scheduled_until = start + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds_of(audio.size())));
    if (!player) return rebuild(audio);
    if (!player->schedule(audio)) {
      player->stop();
      player.reset();
      return rebuild(audio);
    }
    set_delay();
    if (!verified) {
      if (!render_check) render_check = steady::now();
      replay += audio;
    }
  };

  MIC_BUFFER_COUNT.store(0);
  MIC_PEAK.store(0);
  auto loop_start = steady::now();
  bool mic_checked = false;
  while (in.running->load()) {
    auto m = in.player->receive_for(20ms);
    if (m && m->kind == PlayerMsg::Kind::Stop) break;
    if (m && m->kind == PlayerMsg::Kind::Interrupt) {
      pending.clear();
      scheduled_until = steady::now();
      if (player) player->interrupt();
    } else if (m && m->kind == PlayerMsg::Kind::Audio && !SELF_TEST.load()) {
      if (pending.empty() && scheduled_until > steady::now() + 40ms) {
        schedule(std::move(m->audio));
      } else {
        if (pending.empty()) pending_since = steady::now();
        pending += m->audio;
      }
    }
    if (!pending.empty() && (seconds_of(pending.size()) >= 0.25 || steady::now() - pending_since >= 200ms))
      schedule(std::exchange(pending, {}));
    if (!mic_checked && steady::now() - loop_start >= 3s) {
      mic_checked = true;
      uint64_t count = MIC_BUFFER_COUNT.load();
      float peak = MIC_PEAK.load();
      if (count != 0 && peak != 0.0f)
        voice_log(fmt::format("[agent] microphone ok ({} buffers, peak {:.4f})", count, peak));
      else
        voice_log(fmt::format("[agent] the microphone gives only silence ({} buffers, peak {:.4f}) -- nothing they "
                              "say is heard",
                              count, peak));
    }
    if (render_check && steady::now() - *render_check >= 900ms) {
      if (player && player->is_rendering()) {
        ECHO_CANCELLED.store(true);
        voice_log("[agent] voice plays on the microphone's engine: echo cancelled, they can talk over Nimbo");
      } else {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - *render_check).count();
        voice_log(fmt::format("[agent] voice did not play on the microphone's engine after {} ms -- playing it on "
                              "its own",
                              ms));
        VOICE_OWN_ENGINE.store(true);
        if (player) player->stop();
        player = VoicePlayer::open(nullptr);
        std::string again = std::exchange(replay, {});
        scheduled_until = steady::now();
        verified = true;
        render_check.reset();
        schedule(std::move(again));
      }
      verified = true;
      render_check.reset();
      replay.clear();
    }
  }
  ECHO_CANCELLED.store(false);
  if (player) player->stop();
  guarded_step("stopping the microphone", [&] {
    mic->stop();
    return true;
  });
  voice_log("[agent] mic stopped");
  in.mic->close();
}

}  // namespace agent
