// The two sides of a call turned into text: the microphone run (the user,
// "Me") and the system-audio run (everyone else, "Others"), and the saving
// of the live transcript into the call's note.
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/cloud_passes.h"
#include "meetings/meeting_audio.h"
#include "meetings/voice_listener.h"
#include "platform/audio_sink.h"
#include "platform/echo_canceller.h"
#include "platform/pulse_record.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace meeting_transcribe {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whether the system-audio run is saving the transcript every 5 s; when it
// is not, the microphone run does.
std::atomic<int> g_system_run_active{0};

double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sleeps up to `d`, waking early once `running` is cleared.
void nap(const std::atomic<bool>& running, std::chrono::milliseconds d) {
  const auto until = Clock::now() + d;
  while (running.load() && Clock::now() < until) std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
}

std::optional<speech::ListenMode> listener_mode(shell::App& app) {
  if (auto l = app.state<speech::VoiceListener>()) return (*l)->mode();
  return std::nullopt;
}

void periodic_save(shell::App& app, Transcript& transcript) {
  auto audio = app.state<meeting_audio::MeetingAudio>();
  auto store = app.state<storage::Storage>();
  if (!audio || !store) return;
  if (auto id = (*audio)->note_id())
    storage::update_meeting_transcript(**store, *id, transcript.text(), static_cast<int64_t>(transcript.dropped.load()));
}

void emit_transcript(shell::App& app, const Transcript& transcript) {
  (void)app.emit_ordered("meeting-transcript", snapshot_json(transcript.snapshot()));
}

}  // namespace

void on_mic_buffer(RequestSlot& slot, const float* data, size_t values, size_t channels) {
  if (channels == 0) return;
  const size_t frames = values / channels;
  if (frames == 0) return;
  // Peak of channel 0, measured before the mute.
  float p0 = 0;
  for (size_t f = 0; f < frames; ++f) {
    float v = data[f * channels];
    if (std::isfinite(v)) p0 = std::max(p0, std::fabs(v));
  }
  const auto scaled = static_cast<uint64_t>(p0 * 10000.0f);
  if (scaled > slot.peak.load()) slot.peak = scaled;
  std::vector<float> mono(frames, 0.0f);
  if (!meeting_audio::MEET_MUTED.load()) {
    if (channels == 1) {
      for (size_t f = 0; f < frames; ++f) mono[f] = std::isfinite(data[f]) ? data[f] : 0.0f;
    } else {
      // A silent channel (a one-sided headset) must not halve the voice.
      std::vector<bool> active(channels, false);
      size_t n_active = 0;
      for (size_t c = 0; c < channels; ++c) {
        float pc = 0;
        for (size_t f = 0; f < frames; ++f) {
          float v = data[f * channels + c];
          if (std::isfinite(v)) pc = std::max(pc, std::fabs(v));
        }
        active[c] = pc > 0.0001f;
        n_active += active[c] ? 1 : 0;
      }
      if (n_active > 0)
        for (size_t f = 0; f < frames; ++f) {
          float sum = 0;
          for (size_t c = 0; c < channels; ++c) {
            float v = data[f * channels + c];
            if (active[c] && std::isfinite(v)) sum += v;
          }
          mono[f] = sum / static_cast<float>(n_active);
        }
    }
  }
  if (slot.canceller) mono = slot.canceller->near_end(mono.data(), mono.size());
  if (!mono.empty()) slot.samples->push(mono.data(), mono.size());
  if (slot.attached.load())
    ++slot.fed;
  else
    ++slot.orphaned;
}

namespace {

struct MicEngine {
  std::shared_ptr<RequestSlot> slot;
  std::unique_ptr<pulse::Record> monitor;  // the echo canceller's far end
  std::unique_ptr<pulse::Record> mic;
  int rate = 0;
  std::vector<float> unheard;  // taken from the slot, not yet fed to a recogniser
  ~MicEngine() {
    if (mic) mic->stop();
    if (monitor) monitor->stop();
  }
};

// Echo cancellation against what the speakers play (the output's monitor).
void enable_echo_cancelling(MicEngine& engine) {
  try {
    auto far_holder = std::make_shared<audio::EchoCanceller*>(nullptr);
    auto monitor = pulse::Record::open(
        "@DEFAULT_MONITOR@", "Quillet meeting echo reference",
        [far_holder](const float* s, size_t n) {
          if (auto* c = *far_holder) c->far_end(s, n);
        },
        std::chrono::milliseconds(3000));
    std::unique_ptr<audio::EchoCanceller> canceller;
    if (monitor) canceller = audio::EchoCanceller::create(engine.rate, (*monitor)->rate());
    if (!monitor || !canceller) {
      log_meeting("echo cancellation unavailable for the meeting microphone -- the mic may hear the speakers");
      return;
    }
    if (auto lat = (*monitor)->latency_usec()) canceller->set_delay_ms(static_cast<int>(*lat / 1000));
    *far_holder = canceller.get();
    engine.slot->canceller = std::move(canceller);
    engine.monitor = std::move(*monitor);
    log_meeting("echo cancellation on for the meeting microphone");
  } catch (const std::exception& e) {
    vlog::raw(fmt::format("[agent] enabling echo cancellation on the meeting microphone threw: {}", e.what()));
    log_meeting("echo cancellation threw on the meeting microphone -- continuing without it");
  }
}

// Opens the default source; none (after logging why) when it cannot.
std::unique_ptr<MicEngine> open_microphone() {
  auto engine = std::make_unique<MicEngine>();
  engine->slot = std::make_shared<RequestSlot>();
  auto slot = engine->slot;
  auto mic = pulse::Record::open(
      "", "Quillet meeting microphone",
      [slot](const float* s, size_t n) { on_mic_buffer(*slot, s, n, slot->channels.load()); },
      std::chrono::milliseconds(3000), pulse::Record::Format{0, 0});
  if (!mic) {
    log_meeting(fmt::format("could not open the microphone: {}", mic.error()));
    return nullptr;
  }
  engine->rate = (*mic)->rate();
  const int channels = (*mic)->channels();
  enable_echo_cancelling(*engine);
  log_meeting(fmt::format("microphone input format: {} Hz, {} channel(s)", engine->rate, channels));
  engine->mic = std::move(*mic);
  slot->channels = static_cast<size_t>(channels);
  log_meeting("microphone open");
  return engine;
}

// Hands what the microphone gathered to the recogniser. What follows the
// end of its utterance waits for the next one: a thread that woke late on a
// busy machine holds the start of the next words in the same batch.
void drain(MicEngine& engine, Recogniser& recogniser) {
  auto fresh = engine.slot->samples->take();
  auto& unheard = engine.unheard;
  unheard.insert(unheard.end(), fresh.begin(), fresh.end());
  if (unheard.empty()) return;
  const size_t used = recogniser.feed(unheard.data(), unheard.size(), engine.rate);
  unheard.erase(unheard.begin(), unheard.begin() + static_cast<std::ptrdiff_t>(used));
}

// The on-device model for a side's run: "{side} transcription started", or
// why it cannot, to the log and the windows.
bool speech_ready(shell::App& app, std::string_view side) {
  if (auto error = ensure_speech_permission()) {
    log_meeting(fmt::format("{} transcription cannot start: {}", side, *error));
    (void)app.emit("meeting-transcribe-error", *error);
    return false;
  }
  log_meeting(fmt::format("{} transcription started", side));
  return true;
}

bool wanted_by_talk(std::optional<speech::ListenMode> mode) {
  return mode == speech::ListenMode::Chat || mode == speech::ListenMode::Dictation;
}

}  // namespace

void run_microphone(shell::App& app, std::shared_ptr<Transcript> transcript, std::shared_ptr<std::atomic<bool>> running) {
  auto store = app.registry().try_state<storage::Storage>();
  std::vector<std::string> terms;
  if (store) terms = key_terms(*store);
  CloudState cloud;
  cloud.side = Speaker::Me;
  cloud.modes = choose_mic_modes(store.get());
  // Only the batch transcriber takes the names: the on-device model has no
  // list of words to be listened for, and the stream and chunked passes send
  // none, so in those modes nothing is offered and nothing is said.
  if (!terms.empty() && cloud.modes.batch)
    log_meeting(fmt::format("{} known names offered to the recogniser", terms.size()));
  log_modes(Speaker::Me, cloud.modes);
  const bool on_device = cloud.modes.on_device_only();
  if (on_device) {
    if (!speech_ready(app, "microphone")) return;
  } else {
    log_meeting("microphone transcription started");
  }
  if (cloud.modes.chunked) {
    ++CLOUD_PASSES_RUNNING;
    cloud.counted = true;
  }
  std::unique_ptr<MicEngine> engine;
  auto last_stats = Clock::now(), last_audio = Clock::now(), last_save = Clock::now();
  uint64_t last_total = 0;
  // What a microphone gathered goes to the cloud passes before it is
  // dropped, so no audio of a rebuild or a hand-over is lost.
  auto release = [&] {
    if (engine && !on_device) cloud_feed(cloud, engine->slot->samples->take());
    engine.reset();
  };
  auto open = [&] {
    engine = open_microphone();
    if (engine && !on_device) open_mic_cloud(app, cloud, transcript, terms, engine->rate);
  };
  auto save_if_due = [&] {
    if (g_system_run_active.load() == 0 && secs_since(last_save) > 5.0) {
      last_save = Clock::now();
      periodic_save(app, *transcript);
    }
  };

  while (running->load()) {
    // 1. The voice listener's hold on the microphone.
    auto mode = listener_mode(app);
    if (mode == speech::ListenMode::Wake) {
      log_meeting("taking the microphone back from the wake ear");
      if (auto l = app.state<speech::VoiceListener>()) (*l)->stop();
      std::this_thread::sleep_for(350ms);
    } else if (wanted_by_talk(mode)) {
      if (engine) {
        release();
        log_meeting("releasing the microphone to Talk to Nimbo");
      }
      std::this_thread::sleep_for(300ms);
      continue;
    }
    // 2. Open.
    if (!engine) {
      open();
      if (!engine) {
        nap(*running, 3000ms);
        continue;
      }
      last_audio = Clock::now();
      last_total = 0;
    }
    // 3. A tap that stopped delivering is rebuilt.
    const uint64_t total = engine->slot->fed.load() + engine->slot->orphaned.load();
    if (total != last_total) {
      last_total = total;
      last_audio = Clock::now();
    } else if (secs_since(last_audio) > 12.0) {
      log_meeting(fmt::format("microphone tap produced no new audio in {:.0f}s (stuck at fed={}) -- rebuilding it",
                              secs_since(last_audio), total));
      release();
      open();
      last_audio = Clock::now();
      last_total = 0;
      if (!engine) {
        nap(*running, 3000ms);
        continue;
      }
    }
    // 4. Statistics.
    if (secs_since(last_stats) > 10.0) {
      last_stats = Clock::now();
      log_meeting(fmt::format("microphone fed={} orphaned={} peak={:.3f}", engine->slot->fed.load(),
                              engine->slot->orphaned.load(), static_cast<float>(engine->slot->peak.load()) / 10000.0f));
    }
    // 5. The cloud passes, or one recogniser run.
    if (!on_device) {
      if (cloud_step(app, cloud, transcript, engine->slot->samples->take())) continue;
      save_if_due();
      std::this_thread::sleep_for(100ms);
      continue;
    }
    auto recogniser = start_recogniser(transcript, Speaker::Me, terms, std::nullopt);
    engine->slot->attached = true;
    while (running->load() && !recogniser->ended.load()) {
      std::this_thread::sleep_for(100ms);
      drain(*engine, *recogniser);
      save_if_due();
      if (recogniser->since_last_result_ms() > 90'000 || recogniser->age_ms() > 600'000) break;
      if (wanted_by_talk(listener_mode(app))) break;
    }
    drain(*engine, *recogniser);
    engine->slot->attached = false;
    log_meeting(fmt::format("rotating microphone task after {:.1f}s (words: {})",
                            static_cast<double>(recogniser->age_ms()) / 1000.0, recogniser->has_words()));
    recogniser->end(*transcript);
  }
  release();
  finish_cloud(app, cloud);
  save_transcript(app, *transcript);
  log_meeting("microphone transcription stopped");
}

void run_system_audio(shell::App& app, std::shared_ptr<system_audio::AudioSink> sink,
                      std::shared_ptr<Transcript> transcript, std::shared_ptr<std::atomic<bool>> running) {
  auto store = app.registry().try_state<storage::Storage>();
  std::vector<std::string> terms;
  if (store) terms = key_terms(*store);
  CloudState cloud;
  choose_system_modes(app, cloud, store.get(), transcript, terms);
  const bool on_device = cloud.modes.on_device_only();
  if (on_device) {
    if (!speech_ready(app, "system-audio")) return;
  } else {
    log_meeting("system-audio transcription started");
  }
  ++g_system_run_active;
  std::unique_ptr<Recogniser> recogniser;
  auto last_heard = Clock::now(), last_event = Clock::now(), last_save = Clock::now();
  while (running->load()) {
    auto samples = sink->take();
    transcript->dropped = sink->dropped();
    if (!samples.empty()) {
      cloud_feed(cloud, samples);
      if (system_audio::peak_of(samples.data(), samples.size()) > 0.006f) last_heard = Clock::now();
      if (on_device) {
        // What follows an utterance's end goes to the next recogniser.
        for (size_t used = 0; used < samples.size();) {
          if (!recogniser) recogniser = start_recogniser(transcript, Speaker::Others, terms, std::nullopt);
          used += recogniser->feed(samples.data() + used, samples.size() - used, system_audio::kTapRate);
          const int64_t age = recogniser->age_ms();
          if (recogniser->ended.load() || (age > 600'000 && (secs_since(last_heard) > 0.6 || age > 1'200'000))) {
            recogniser->end(*transcript);
            recogniser.reset();
          }
        }
      }
    }
    if (cloud_stream_check(app, cloud, transcript)) continue;
    if (secs_since(last_event) > 0.4) {
      last_event = Clock::now();
      emit_transcript(app, *transcript);
    }
    cloud_piece_step(app, cloud);
    if (secs_since(last_save) > 5.0) {
      last_save = Clock::now();
      periodic_save(app, *transcript);
    }
    std::this_thread::sleep_for(120ms);
  }
  if (recogniser) recogniser->end(*transcript);
  finish_cloud(app, cloud);
  --g_system_run_active;
  save_transcript(app, *transcript);
  emit_transcript(app, *transcript);
  log_meeting("system-audio transcription stopped");
}

void save_transcript(shell::App& app, Transcript& transcript) {
  auto audio = app.state<meeting_audio::MeetingAudio>();
  if (!audio) return;
  auto id = (*audio)->current_or_last_note_id();
  if (!id) return;
  auto store = app.state<storage::Storage>();
  if (!store) return;
  const std::string text = transcript.text();
  if (text::trim(text).empty()) return;
  storage::update_meeting_transcript(**store, *id, text, static_cast<int64_t>(transcript.dropped.load()));
  (void)app.emit("meeting-notes-changed", nullptr);
}

}  // namespace meeting_transcribe
