#pragma once
// Meeting transcription: the call's live transcript, the meetings log, the
// on-device recogniser and the two audio runs that write the transcript.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/meeting_log.h"
#include "core/meeting_transcript.h"
#include "models/stream_url.h"
#include "platform/audio_sink.h"
#include "platform/echo_canceller.h"

namespace shell {
class App;
}
namespace sphinx {
class Decoder;
}
namespace storage {
class Storage;
}
namespace meeting_stream {
class LiveStream;
}
namespace cloud_transcribe {
class CloudTranscriber;
struct Piece;
}

namespace meeting_transcribe {

// ---- The live transcript ----

struct TranscriptSnapshot {
  std::vector<Line> lines;
  std::string partial_me;
  std::string partial_others;
};
// {lines, partial_me, partial_others}: the "meeting-transcript" payload.
jsonx::ordered_json snapshot_json(const TranscriptSnapshot& snapshot);

class Transcript {
 public:
  void set_partial(Speaker side, std::string_view text);
  void append_final_in(Speaker side, std::optional<uint32_t> speaker_index, std::string_view text,
                       std::optional<std::string> lang);
  // Settles recognised words: they replace a recent line of the same side
  // that they continue (when longer), else they become a new line.
  void settle(Speaker side, std::string_view text);
  void seed(std::vector<Line> lines);
  std::string text() const;
  void reset();
  TranscriptSnapshot snapshot() const;

  std::atomic<uint64_t> dropped{0};
  std::atomic<int64_t> last_speech_ms{0};

 private:
  std::mutex& partial_mutex(Speaker side) const { return side == Speaker::Me ? me_mutex_ : others_mutex_; }
  std::string& partial(Speaker side) { return side == Speaker::Me ? partial_me_ : partial_others_; }
  mutable std::mutex lines_mutex_, me_mutex_, others_mutex_;
  std::vector<Line> lines_;
  std::string partial_me_, partial_others_;
};

// Whether two texts continue each other: same first word and at least 60 %
// of the shorter one's words in common from the start.
bool continues(std::string_view a, std::string_view b);

// ---- On-device recognition ----

// Fails with the message the user sees when the on-device model cannot be
// used; prints "[permissions] check_speech_recognition -> {status}".
std::optional<std::string> ensure_speech_permission();

// One on-device recognition task of one side. Audio is fed as float
// samples at their own rate; the engine hears them at 16 kHz.
class Recogniser {
 public:
  using MonoTime = std::chrono::steady_clock::time_point;
  ~Recogniser();
  // Mono samples at `rate` Hz, heard in pieces of 100 ms so an utterance
  // ends where the voice paused however much audio came at once. Stops at
  // the end of an utterance of a transcript's task: the samples used, the
  // rest belongs to the next task.
  size_t feed(const float* samples, size_t n, int rate);
  // What a result does to the transcript: the previous text settles when
  // the new one neither extends nor repeats it; the new one is the partial.
  void on_result(Transcript& transcript, std::string_view text, bool final_result);
  // Ends the task: its last words settle into the transcript.
  void end(Transcript& transcript);
  // A spoken turn's recogniser (the voice listener): each changed text
  // goes to the handler instead of a transcript, and a pause never ends
  // the turn (the pieces between pauses add up); `finish` does and
  // delivers the final text.
  using TurnHandler = std::function<void(const std::string& text, bool final_result)>;
  void finish();

  int64_t age_ms() const;
  int64_t since_last_result_ms() const;
  bool has_words() const;

  MonoTime started;
  std::atomic<bool> ended{false};
  Speaker side = Speaker::Me;
  bool usable = false;
  // The engine's own figure for the last utterance it finished (0..1), 0
  // when it gave none.
  float confidence = 0;

 private:
  friend std::unique_ptr<Recogniser> start_recogniser(std::shared_ptr<Transcript>, Speaker,
                                                      const std::vector<std::string>&, std::optional<std::string>);
  friend std::unique_ptr<Recogniser> start_turn_recogniser(TurnHandler);
  void feed_piece(const float* samples, size_t n, int rate);
  std::shared_ptr<Transcript> transcript_;
  TurnHandler on_turn_;
  std::string turn_heard_;  // the turn's pieces before the last pause
  std::shared_ptr<sphinx::Decoder> decoder_;
  double resample_pos_ = 0;
  int resample_rate_ = 0;
  mutable std::mutex mutex_;
  std::string latest_text_;
  MonoTime last_result_;
};

// A recogniser for the side; never fails: one that cannot hear (no model,
// a language other than English) is not `usable` and gives no text.
std::unique_ptr<Recogniser> start_recogniser(std::shared_ptr<Transcript> transcript, Speaker side,
                                             const std::vector<std::string>& contextual_strings,
                                             std::optional<std::string> locale);
// A turn recogniser with the English model; none when it cannot be loaded.
std::unique_ptr<Recogniser> start_turn_recogniser(Recogniser::TurnHandler on_text);

// ---- Recordings for cloud transcribers ----

// A 16-bit mono WAV of the samples: above 16 kHz averaged down to 16 kHz;
// at or below it kept as they are, with their true rate in the header.
// None without samples or a rate above 0.
std::optional<std::string> encode_wav(const std::vector<float>& samples, double rate);

// ---- Language comparison ----

struct Recognition {
  std::string text;
  // The engine's own figure for the last utterance it finished (0..1), 0
  // when it gave none.
  float confidence = 0;
  bool usable = false;
};
// A finished recording recognised on this computer with the locale's model.
Recognition recognise_samples(double rate, const std::vector<float>& samples,
                              const std::vector<std::string>& key_terms, std::optional<std::string> locale);
// Records the microphone for `seconds` and compares the transcribers on it,
// reporting through "language-probe"; the model's error when it cannot run.
std::optional<std::string> run_language_comparison(shell::App& app, uint64_t seconds);

// ---- Saving ----

// Saves the live transcript into the call's note (or the note closed
// last); a blank transcript never overwrites a stored one.
void save_transcript(shell::App& app, Transcript& transcript);

// ---- The two audio runs ----

// What the microphone's callback shares with the run loop.
struct RequestSlot {
  std::shared_ptr<system_audio::AudioSink> samples = std::make_shared<system_audio::AudioSink>();
  // A recogniser is taking the audio (buffers count as fed, else orphaned).
  std::atomic<bool> attached{false};
  std::atomic<uint64_t> fed{0}, orphaned{0};
  // Highest channel-0 peak since the microphone opened, times 10000.
  std::atomic<uint64_t> peak{0};
  std::unique_ptr<audio::EchoCanceller> canceller;
  // Set once the stream is open (after the canceller): 0 until then, and
  // buffers arriving before are skipped.
  std::atomic<size_t> channels{0};
};

// One microphone buffer of interleaved values: the peak of channel 0, then
// silence while muted in Meet, the mono mix of the channels that carry
// sound, echo cancelling, and the samples into the slot's sink.
void on_mic_buffer(RequestSlot& slot, const float* data, size_t values, size_t channels);

// The thread bodies: each returns once `running` is clear and its side is
// finished and saved.
void run_microphone(shell::App& app, std::shared_ptr<Transcript> transcript, std::shared_ptr<std::atomic<bool>> running);
void run_system_audio(shell::App& app, std::shared_ptr<system_audio::AudioSink> sink,
                      std::shared_ptr<Transcript> transcript, std::shared_ptr<std::atomic<bool>> running);

// Call sides whose chunked cloud pass is alive: the note is not discarded
// and its summary waits while any is.
inline std::atomic<int64_t> CLOUD_PASSES_RUNNING{0};

// ---- Cloud passes ----

// A replacement for a dropped stream, at most three per side and run
// (counted in `attempts`), 900 ms after the failure; none when used up or
// when it does not open.
std::unique_ptr<meeting_stream::LiveStream> reconnect_stream(double rate, Speaker side,
                                                             std::shared_ptr<Transcript> transcript,
                                                             uint32_t& attempts, std::string_view reason);
// Writes one piece down on a thread of its own (not joined); its side's
// cloud text goes to the windows and into the note as soon as it is back.
void send_cloud_piece(shell::App& app, std::shared_ptr<cloud_transcribe::CloudTranscriber> chunker,
                      cloud_transcribe::Piece piece, Speaker side);
// Files a side's finished cloud transcript into the call's note (or the
// note closed last), logging its length and cost.
void save_cloud_transcript(shell::App& app, Speaker side, std::string_view cloud_text, uint64_t seconds);

// ---- Key terms ----

// The key terms of a transcription run come from the command layer, which
// start-up plugs in here; none until it does.
using KeytermSource = std::function<std::vector<std::string>(const storage::Storage&)>;
void set_keyterm_source(KeytermSource source);
std::vector<std::string> key_terms(const storage::Storage& store);

}  // namespace meeting_transcribe
