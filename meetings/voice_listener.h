#pragma once
// The voice listener: the shared object that holds the microphone for one
// spoken turn at a time, for voice input in the windows (Chat), the
// wake-word ear (Wake) or dictation into the app in front (Dictation).
// Recognition runs on this computer; no audio leaves it here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace shell {
class App;
}

namespace speech {

enum class ListenMode { Chat, Wake, Dictation };

// One result of a turn's recogniser: a text (partial or final), or an
// error with its message.
struct Heard {
  std::string text;
  bool is_final = false;
  std::optional<std::string> error;
};

// What one run hears through. Results go to the handler given at creation,
// on the recogniser's own thread, until `cancel`.
class TurnRecogniser {
 public:
  virtual ~TurnRecogniser() = default;
  // Mono samples at `rate` Hz, from the audio thread: never waits long.
  virtual void append(const float* samples, size_t n, int rate) = 0;
  // No more audio: the final result follows.
  virtual void end_audio() = 0;
  // No more results.
  virtual void cancel() = 0;
};
using HeardHandler = std::function<void(const Heard&)>;
// Makes a run's recogniser for the system's locale; none when recognition
// is not available (no model for the language, or it cannot be loaded).
using RecogniserFactory =
    std::function<std::unique_ptr<TurnRecogniser>(const std::vector<std::string>& context_terms, HeardHandler)>;
// The PocketSphinx recogniser of the call notes, for English locales.
std::unique_ptr<TurnRecogniser> on_device_recogniser(const std::vector<std::string>& context_terms,
                                                     HeardHandler handler);

// What the listener reaches outside itself; start-up fills the wake
// handlers, tests script the recogniser.
struct ListenerParts {
  RecogniserFactory recogniser = on_device_recogniser;
  // Once per run when an interim result holds the wake phrase.
  std::function<void(shell::App&)> wake_heard;
  // The words said after the wake phrase (may be empty).
  std::function<void(shell::App&, const std::string&)> wake_turn;
  // Starts a thread; throws std::system_error when the system refuses.
  std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
};

// What the caller of one run hears of it, on the run's own thread:
// `started` once the microphone records, `ended` when the run is over, with
// the sentence of the failure that ended its set-up (empty when it ran).
struct RunWatch {
  std::function<void()> started;
  std::function<void(const std::string& failure)> ended;
};

class VoiceListener {
 public:
  explicit VoiceListener(ListenerParts parts = {});
  ~VoiceListener();
  VoiceListener(const VoiceListener&) = delete;
  VoiceListener& operator=(const VoiceListener&) = delete;

  // Starts a run in `mode` unless one is running (then the arguments are
  // dropped). May wait for the previous run's thread to finish its
  // teardown; never waits for the recogniser. False when no run started
  // (one was running, or the system refused the thread): `watch` is then
  // never called.
  bool start_in(shell::App& app, std::vector<std::string> context_terms, ListenMode mode, RunWatch watch = {});
  // Ends the current run; it tears down within one poll (150 ms) and the
  // mode then returns to none.
  void stop();
  // The mode of the run in progress; none when idle.
  std::optional<ListenMode> mode() const;
  // Push-to-talk released: the turn ends at the next poll once words were
  // heard.
  void release() { released_->store(true); }

  struct ModeSlot {
    mutable std::mutex mutex;
    std::optional<ListenMode> mode;
  };

 private:
  ListenerParts parts_;
  std::shared_ptr<ModeSlot> mode_ = std::make_shared<ModeSlot>();
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex running_mutex_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex thread_mutex_;
  std::optional<std::thread> thread_;
};

// How long a transcript must stay unchanged before the turn ends: 1.3 s
// for one word, 1.8 s after a word that leads on ("and", "the", ...),
// 0.85 s after closing punctuation, else 1.3 s.
std::chrono::milliseconds settle_delay(std::string_view transcript);

// Whether the locale's language has an on-device model that loads (English
// only, with the PocketSphinx model).
bool on_device_available();

// Prints "[speech] error: {}" and sends "voice-error" to the windows.
void emit_error(shell::App& app, std::string_view message);
// Prints "{label}: {text}" when content logging is on, else the length.
void log_content(std::string_view label, std::string_view text);

}  // namespace speech
