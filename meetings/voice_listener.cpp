// The voice listener: one run per spoken turn. A run opens the microphone,
// feeds a recogniser, watches the transcript settle (or the microphone go
// quiet, or push-to-talk let go) to end the turn, and hands the words on by
// mode: events to the windows, the wake handlers, or typing.
#include "meetings/voice_listener.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <system_error>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_transcribe.h"
#include "meetings/speech_state.h"
#include "capture/typing.h"
#include "meetings/wake_phrase.h"
#include "platform/echo_canceller.h"
#include "platform/pulse_record.h"
#include "platform/sphinx.h"
#include "meetings/voice_events.h"
#include "meetings/voice_out.h"

namespace speech {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 150ms;
constexpr std::array<std::string_view, 35> kTrailingWords = {
    "and", "or",    "but",   "so",     "to",    "the",   "a",      "an",      "of",   "for",  "with", "my",
    "your", "i",    "we",    "is",     "are",   "was",   "will",   "can",     "could", "would", "should", "that",
    "um",  "uh",    "er",    "like",   "because", "if",  "when",   "about",   "at",   "in",   "on"};

void say(std::string_view line) { vlog::raw(line); }

// The recogniser hears English only; the C locale counts as English.
bool english_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    const std::string l = text::to_lower(v);
    if (l == "c" || l == "posix" || l.starts_with("c.")) return true;
    return l == "en" || l.starts_with("en_") || l.starts_with("en-") || l.starts_with("en.");
  }
  return true;
}

}  // namespace

bool on_device_available() { return english_locale() && sphinx::Decoder::acquire().has_value(); }

namespace {

// The call notes' recogniser on a thread of its own, so the audio thread
// only queues samples.
class OnDeviceTurn final : public TurnRecogniser {
 public:
  explicit OnDeviceTurn(HeardHandler handler) : handler_(std::move(handler)) {}
  ~OnDeviceTurn() override {
    cancel();
    if (worker_.joinable()) worker_.join();
  }

  bool start() {
    recogniser_ = meeting_transcribe::start_turn_recogniser([this](const std::string& text, bool final_result) {
      if (!cancelled_.load()) handler_(Heard{text, final_result, std::nullopt});
    });
    if (!recogniser_) return false;
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error& e) {
      say(fmt::format("[speech] couldn't start the recogniser thread: {}", e.what()));
      return false;
    }
    return true;
  }

  void append(const float* samples, size_t n, int rate) override {
    std::lock_guard lock(mutex_);
    if (ended_ || cancelled_.load()) return;
    pending_.insert(pending_.end(), samples, samples + n);
    rate_ = rate;
    wake_.notify_one();
  }
  void end_audio() override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake_.notify_one();
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::vector<float> chunk;
      int rate = 0;
      bool last = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return cancelled_.load() || ended_ || !pending_.empty(); });
        if (cancelled_.load()) return;
        chunk.swap(pending_);
        rate = rate_;
        last = ended_;
      }
      if (!chunk.empty() && rate > 0) recogniser_->feed(chunk.data(), chunk.size(), rate);
      if (last) {
        if (!cancelled_.load()) recogniser_->finish();
        return;
      }
    }
  }

  HeardHandler handler_;
  std::unique_ptr<meeting_transcribe::Recogniser> recogniser_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<float> pending_;
  int rate_ = 0;
  bool ended_ = false;
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
};

// What the loop, the tap, the result handler and the fallback timer of one
// run share.
struct RunState {
  std::atomic<bool> ended{false};
  std::atomic<bool> typed{false};
  std::atomic<bool> addressed{false};
  std::atomic<uint64_t> buffers{0};
  std::atomic<float> level{0.0f};
  std::mutex transcript_mutex;
  std::string transcript;
  std::mutex change_mutex;
  std::optional<int64_t> last_change_ns;
  std::mutex non_empty_mutex;
  std::string non_empty;
};

struct Run {
  shell::App* app = nullptr;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<uint64_t>> generation;
  uint64_t my_generation = 0;
  std::vector<std::string> terms;
  ListenMode mode = ListenMode::Chat;
  std::shared_ptr<std::atomic<bool>> released;
  ListenerParts parts;
  std::shared_ptr<RunState> state = std::make_shared<RunState>();
  RunWatch watch;
  // The sentence of the failure that ended the set-up, for `watch.ended`.
  std::string failure;

  bool current() const { return generation->load() == my_generation; }
};

void emit_transcript(shell::App& app, const std::string& text, bool is_final) {
  send(app, VoiceTranscript{text, is_final});
}

// Types the dictated words unless this run already typed them.
void type_once(RunState& state, const std::string& text) {
  if (!state.typed.exchange(true)) type_text(text);
}

void on_heard(const Run& run, const Heard& heard) {
  if (!run.current()) return;
  RunState& st = *run.state;
  shell::App& app = *run.app;
  if (heard.error) {
    const std::string& message = *heard.error;
    say(fmt::format("[speech] result_handler error: {} (still running={})", message, run.running->load()));
    if (message.find("kAFAssistantErrorDomain") != std::string::npos) return;
    if (run.running->load() && message.find("No speech detected") == std::string::npos) emit_error(app, message);
    return;
  }
  std::string text = heard.text;
  say(fmt::format("[speech] result: is_final={}", heard.is_final));
  log_content("[speech]   heard", text);

  // While the program speaks, words that only repeat it are its own voice.
  if (run.mode == ListenMode::Chat && spoke_recently()) {
    if (!voice_out::is_stop_command(text)) return;
    if (is_speaking()) {
      say("[speech] barge-in -- the user spoke over Nimbo");
      voice_out::stop();
    }
  }
  {
    std::lock_guard lock(st.transcript_mutex);
    if (text != st.transcript) {
      st.transcript = text;
      std::lock_guard change(st.change_mutex);
      st.last_change_ns = vclock::get().mono_ns();
    }
  }
  if (!text::trim(text).empty()) {
    std::lock_guard lock(st.non_empty_mutex);
    st.non_empty = text;
  } else if (heard.is_final) {
    {
      std::lock_guard lock(st.non_empty_mutex);
      text = st.non_empty;
    }
    say("[speech] final result was empty -- substituting the last non-empty interim");
    log_content("[speech]   substituted", text);
  }

  switch (run.mode) {
    case ListenMode::Chat:
      emit_transcript(app, text, heard.is_final);
      if (heard.is_final) run.running->store(false);
      break;
    case ListenMode::Wake: {
      const auto rest = addressed_rest(text);
      const std::string trimmed = text::trim(text);
      if (rest && heard.is_final) {
        say(fmt::format("[wake] addressed, full turn captured (rest={} chars)", text::char_count(*rest)));
        run.running->store(false);
        if (run.parts.wake_turn) run.parts.wake_turn(app, *rest);
      } else if (rest) {
        if (!st.addressed.exchange(true)) {
          say("[wake] addressed (interim) -- holding the mic for the rest of the breath");
          if (run.parts.wake_heard) run.parts.wake_heard(app);
        }
      } else if (heard.is_final && st.addressed.load()) {
        say("[wake] final revised away from the phrase -- honoring the interim wake");
        run.running->store(false);
        if (run.parts.wake_turn) run.parts.wake_turn(app, trimmed);
      } else if (heard.is_final && !trimmed.empty()) {
        const auto words = text::split_white(trimmed);
        const bool near = words.size() <= 3 && wake_shaped(words.front());
        log_content(near ? "[wake] near-miss (wake-shaped)" : "[wake]   not addressed, heard", trimmed);
      }
      break;
    }
    case ListenMode::Dictation:
      if (heard.is_final) {
        type_once(st, text::trim(text));
        run.running->store(false);
      }
      break;
  }
}

// Runs on the audio thread for every buffer of the microphone.
struct Tap {
  Run* run = nullptr;  // outlives the stream: the stream stops before the run ends
  TurnRecogniser* recogniser = nullptr;
  size_t channels = 1;
  int rate = 0;
  std::atomic<audio::EchoCanceller*> canceller{nullptr};
  std::atomic<bool> live{false};

  void operator()(const float* samples, size_t n) {
    RunState& st = *run->state;
    if (!live.load() || st.ended.load() || channels == 0) return;
    const uint64_t count = st.buffers.fetch_add(1);
    if (count == 0) say("[speech] first audio buffer received from the mic tap");
    const size_t frames = n / channels;
    std::vector<float> mono(frames);
    double sum = 0;
    for (size_t f = 0; f < frames; ++f) {
      const float v = std::isfinite(samples[f * channels]) ? samples[f * channels] : 0.0f;
      mono[f] = v;
      sum += static_cast<double>(v) * v;
    }
    const float level = frames ? static_cast<float>(std::sqrt(sum / static_cast<double>(frames))) : 0.0f;
    st.level.store(level);
    if (run->mode == ListenMode::Chat && count % 2 == 0)
      (void)run->app->emit("voice-level", std::sqrt(std::clamp(level * 10.0f, 0.0f, 1.0f)));
    if (frames == 0) return;
    if (auto* c = canceller.load()) {
      auto clean = c->near_end(mono.data(), mono.size());
      if (!clean.empty()) recogniser->append(clean.data(), clean.size(), rate);
      return;
    }
    recogniser->append(mono.data(), mono.size(), rate);
  }
};

void fallback_timer(shell::App* app, std::string text, std::shared_ptr<std::atomic<uint64_t>> generation,
                    uint64_t my_generation, std::shared_ptr<std::atomic<bool>> running, ListenMode mode,
                    std::shared_ptr<RunState> state) {
  std::this_thread::sleep_for(2s);
  if (generation->load() != my_generation) {
    say(fmt::format("[speech] fallback timer for a stale turn (generation {}) -- ignoring", my_generation));
    return;
  }
  if (!running->exchange(false)) return;
  say("[speech] no final result after endAudio() -- finalizing with last interim text as a fallback");
  if (mode == ListenMode::Chat) emit_transcript(*app, text, true);
  if (mode == ListenMode::Dictation) type_once(*state, text::trim(text));
}

void listen_loop(const std::shared_ptr<Run>& shared) {
  Run& run = *shared;
  std::this_thread::sleep_for(250ms);
  say(fmt::format("[speech] listen_loop starting, {} contextual terms", run.terms.size()));
  shell::App& app = *run.app;
  RunState& st = *run.state;

  const bool available = english_locale();
  std::unique_ptr<TurnRecogniser> recogniser;
  if (available && run.parts.recogniser)
    recogniser = run.parts.recogniser(run.terms, [shared](const Heard& h) { on_heard(*shared, h); });
  say(fmt::format("[speech] recognizer.isAvailable={} supportsOnDeviceRecognition={}", recogniser != nullptr,
                  recogniser != nullptr));
  if (!recogniser) {
    run.failure = "Speech recognition isn't available right now.";
    emit_error(app, run.failure);
    run.running->store(false);
    return;
  }

  // Declared before the streams, so a stream always stops before what its
  // callback reaches goes.
  std::unique_ptr<audio::EchoCanceller> canceller;
  std::unique_ptr<pulse::Record> far_end;
  auto tap = std::make_shared<Tap>();
  tap->run = &run;
  tap->recogniser = recogniser.get();
  auto mic = pulse::Record::open(
      "", "Nimbo voice input", [tap](const float* s, size_t n) { (*tap)(s, n); }, 3000ms, pulse::Record::Format{0, 0});
  if (!mic) {
    run.failure = fmt::format("The microphone could not start: {}", mic.error());
    emit_error(app, run.failure);
    run.running->store(false);
    recogniser->cancel();
    return;
  }
  tap->rate = (*mic)->rate();
  tap->channels = static_cast<size_t>(std::max(1, (*mic)->channels()));

  // Echo cancelling against what the speakers play, so voice input does not
  // hear Nimbo's own voice.
  if (run.mode == ListenMode::Chat) {
    auto holder = std::make_shared<std::atomic<audio::EchoCanceller*>>(nullptr);
    auto monitor = pulse::Record::open("@DEFAULT_MONITOR@", "Nimbo voice input echo reference",
                                       [holder](const float* s, size_t n) {
                                         if (auto* c = holder->load()) c->far_end(s, n);
                                       });
    if (monitor) canceller = audio::EchoCanceller::create(tap->rate, (*monitor)->rate());
    if (!monitor || !canceller) {
      say(fmt::format("[speech] voice processing unavailable ({}) -- overlap filter only",
                      monitor ? "the echo canceller did not start for these rates" : monitor.error()));
    } else {
      const uint64_t delay = (*monitor)->latency_usec().value_or(0) + (*mic)->latency_usec().value_or(0);
      canceller->set_delay_ms(static_cast<int>(delay / 1000));
      holder->store(canceller.get());
      tap->canceller.store(canceller.get());
      far_end = std::move(*monitor);
      say("[speech] voice processing (echo cancellation) on");
    }
  }
  tap->live.store(true);
  say(fmt::format("[speech] audio engine running=true, input format: {}Hz x {}ch", tap->rate, (*mic)->channels()));
  if (run.watch.started) run.watch.started();

  int loud = 0, quiet = 0;
  while (run.running->load()) {
    std::this_thread::sleep_for(kPoll);
    if (!run.running->load()) break;
    const float level = st.level.load();
    if (run.mode == ListenMode::Chat) {
      if (is_speaking() && level > 0.09f) {
        if (loud >= 3) {
          say(fmt::format("[speech] energy barge-in (rms={:.3f}) -- stopping Nimbo", level));
          voice_out::stop();
          loud = 0;
        } else {
          ++loud;
        }
      } else {
        loud = 0;
      }
      quiet = level < 0.008f ? quiet + 1 : 0;
    }
    std::optional<int64_t> elapsed_ms;
    {
      std::lock_guard lock(st.change_mutex);
      if (st.last_change_ns) elapsed_ms = (vclock::get().mono_ns() - *st.last_change_ns) / 1'000'000;
    }
    const bool released = run.released->exchange(false);
    std::string transcript;
    {
      std::lock_guard lock(st.transcript_mutex);
      transcript = st.transcript;
    }
    const std::string trimmed = text::trim(transcript);
    const auto settle = settle_delay(trimmed);
    const char* reason = nullptr;
    if (released && !trimmed.empty()) reason = "push-to-talk release";
    else if (!elapsed_ms) reason = nullptr;
    else if (*elapsed_ms >= settle.count()) reason = "transcript settled";
    else if (quiet >= 4 && !trimmed.empty() && settle != 1800ms && *elapsed_ms >= 350) reason = "mic went quiet (VAD)";
    if (!reason || st.ended.exchange(true)) continue;

    say(fmt::format("[speech] turn finalized ({})", reason));
    if (run.mode == ListenMode::Dictation && !trimmed.empty()) {
      type_once(st, trimmed);
      run.running->store(false);
    }
    recogniser->end_audio();
    std::string non_empty;
    {
      std::lock_guard lock(st.non_empty_mutex);
      non_empty = st.non_empty;
    }
    try {
      std::thread(fallback_timer, run.app, std::move(non_empty), run.generation, run.my_generation, run.running,
                  run.mode, run.state)
          .detach();
    } catch (const std::system_error& e) {
      say(fmt::format("[speech] couldn't start the fallback timer: {} -- the turn ends with its final result", e.what()));
    }
  }

  say(fmt::format("[speech] tearing down listen_loop, total audio buffers received={}", st.buffers.load()));
  recogniser->cancel();
  (*mic)->stop();
  if (far_end) far_end->stop();
  if (!st.ended.exchange(true)) recogniser->end_audio();
  recogniser.reset();
}

}  // namespace

std::unique_ptr<TurnRecogniser> on_device_recogniser(const std::vector<std::string>&, HeardHandler handler) {
  auto r = std::make_unique<OnDeviceTurn>(std::move(handler));
  if (!r->start()) return nullptr;
  return r;
}

VoiceListener::VoiceListener(ListenerParts parts) : parts_(std::move(parts)) {}

VoiceListener::~VoiceListener() {
  stop();
  // Late callbacks of the last run (its fallback timer) see a newer
  // generation and leave the windows alone.
  generation_->fetch_add(1);
  std::lock_guard lock(thread_mutex_);
  if (thread_ && thread_->joinable()) thread_->join();
}

bool VoiceListener::start_in(shell::App& app, std::vector<std::string> context_terms, ListenMode mode, RunWatch watch) {
  std::shared_ptr<std::atomic<bool>> running;
  {
    std::lock_guard run_lock(running_mutex_);
    if (running_->load()) return false;
    {
      // The previous run was told to stop (its flag is false): wait for it.
      std::lock_guard lock(thread_mutex_);
      if (thread_ && thread_->joinable()) thread_->join();
      thread_.reset();
    }
    running_ = running = std::make_shared<std::atomic<bool>>(true);
  }
  {
    std::lock_guard lock(mode_->mutex);
    mode_->mode = mode;
  }
  auto run = std::make_shared<Run>();
  run->app = &app;
  run->running = running;
  run->generation = generation_;
  run->my_generation = generation_->fetch_add(1) + 1;
  run->terms = std::move(context_terms);
  run->mode = mode;
  run->released = released_;
  run->parts = parts_;
  run->watch = std::move(watch);
  released_->store(false);
  auto slot = mode_;
  try {
    std::thread t = parts_.start_thread([run, slot] {
      try {
        listen_loop(run);
      } catch (const std::exception& e) {
        say(fmt::format("[speech] listen_loop failed: {}", e.what()));
        run->running->store(false);
      }
      {
        std::lock_guard lock(slot->mutex);
        if (slot->mode == run->mode) slot->mode.reset();
      }
      if (run->watch.ended) run->watch.ended(run->failure);
    });
    std::lock_guard lock(thread_mutex_);
    thread_ = std::move(t);
    return true;
  } catch (const std::system_error& e) {
    say(fmt::format("[speech] couldn't start the listening thread: {}", e.what()));
    running->store(false);
    {
      std::lock_guard lock(slot->mutex);
      if (slot->mode == mode) slot->mode.reset();
    }
    emit_error(app, "Couldn't start listening right now.");
    return false;
  }
}

void VoiceListener::stop() {
  std::lock_guard lock(running_mutex_);
  running_->store(false);
}

std::optional<ListenMode> VoiceListener::mode() const {
  std::lock_guard lock(mode_->mutex);
  return mode_->mode;
}

std::chrono::milliseconds settle_delay(std::string_view transcript) {
  const std::string t = text::trim(transcript);
  const auto words = text::split_white(t);
  if (words.size() < 2) return 1300ms;
  const std::string last = text::to_lower(text::trim_non_alnum(words.back(), true, true));
  if (std::find(kTrailingWords.begin(), kTrailingWords.end(), last) != kTrailingWords.end()) return 1800ms;
  const char end = t.back();
  if (end == '.' || end == '!' || end == '?') return 850ms;
  return 1300ms;
}

void emit_error(shell::App& app, std::string_view message) {
  say(fmt::format("[speech] error: {}", message));
  send(app, VoiceError{std::string(message)});
}

void log_content(std::string_view label, std::string_view text) {
  static const bool on = vlog::content_allowed();
  if (on) say(fmt::format("{}: {}", label, text));
  else say(fmt::format("{}: <{} chars withheld -- set VELLORY_LOG_CONTENT=1 to log content>", label, text::char_count(text)));
}

}  // namespace speech
