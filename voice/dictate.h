#pragma once
// Dictation into the focused field of any app: one session at a time,
// started and stopped by the dictation key or the toggle command, heard on
// this computer or through a cloud recogniser, its state sent to the pages
// as "dictation-state".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "meetings/meeting_transcribe.h"
#include "meetings/voice_events.h"

namespace shell {
class App;
}

namespace dictate {

// ---- State ----

// The payload of "dictation-state": the one record the speech listener's
// events share.
using DictationState = speech::DictationState;

// The session slot: empty, an on-device session (no stop flag) or a cloud
// session's stop flag, which its thread polls.
struct Entry {
  std::shared_ptr<std::atomic<bool>> stop;  // null for an on-device session
  // An on-device session's own mark: the listener's run tells which session
  // it started for.
  std::shared_ptr<const int> device_run;
};
struct Slot {
  std::mutex mutex;
  std::optional<Entry> entry;
};
Slot& SESSION();
// True just before a hold starts a session, false before a tap or the
// command does; a let-go stops a session only while it is true.
extern std::atomic<bool> HELD;

// ---- The controls ----

bool on_fn_held(shell::App& app);
void on_fn_released(shell::App& app);
void on_dictation_key(shell::App& app);
// Both run with the slot's mutex held.
void start_session(shell::App& app, std::optional<Entry>& slot);
void stop_session(shell::App& app, std::optional<Entry>& slot);
// Whether the slot holds a session.
bool is_running();
// For callers that hold back interruptions: true while a session runs, and
// also while another thread holds the slot, since waiting for it could
// stall the caller behind a starting or stopping session.
bool is_busy();

// Prints the line and appends "{unix seconds} {line}" to dictation.log in
// the private log folder (best effort). Dictated text goes in only through
// vlog::content.
void log(std::string_view text);

// ---- What a cloud session works with ----

// A cloud recogniser that fills the session's transcript.
class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // A recogniser marked failed takes nothing.
  virtual void send(const std::vector<float>& samples) = 0;
  virtual bool failed() const = 0;
  virtual std::optional<std::string> error() const = 0;
  // Ends the stream: waits (at most 6 s) for its last results.
  virtual void close() = 0;
};

// The microphone as the session sees it.
class Microphone {
 public:
  virtual ~Microphone() = default;
  // Everything gathered since the last call, as one chunk; none when empty.
  virtual std::vector<std::vector<float>> take_samples() = 0;
  virtual void stop() = 0;
  virtual double sample_rate() const = 0;
  // "mic peak {:.3}, {} frames, {} calls{}".
  virtual std::string summary() const = 0;
};

// The writing context of the app in front, gathered once per session.
struct Context {
  std::string app_name;
  std::string kind;
  bool latin_only = false;
  std::string writing_context;
  std::vector<std::string> names;
  std::string prompt;
  // The vocabulary's shortcut rows: heard form and text.
  struct Shortcut {
    std::string heard;
    std::string text;
  };
  std::vector<Shortcut> shortcuts;
};

// One message to the typist.
struct TypistMsg {
  enum class Kind { Heard, Polished, End } kind = Kind::Heard;
  std::string text;  // Heard: the sentence; Polished: the model's text
  std::vector<uint64_t> ids;
  std::string heard;
  bool delete_last = false;
};

// The typist's channel: many senders, one receiver. A send after the
// receiver has gone is dropped.
class TypistChannel {
 public:
  void send(TypistMsg msg);
  // The senders are done: once the queue is empty, receive reports Closed.
  void close();
  // The receiver has gone: later sends are dropped.
  void drop_receiver();
  enum class Got { Message, Timeout, Closed };
  // Waits at most `limit_ms` on the process clock; without a limit, until a
  // message comes or the senders are done.
  Got receive(std::optional<int64_t> limit_ms, TypistMsg& out);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TypistMsg> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// What the typist's thread is given.
struct TypistStart {
  std::shared_ptr<TypistChannel> channel;
  shell::App* app = nullptr;
  Context context;
  std::shared_ptr<std::atomic<uint64_t>> words;
  bool held = false;
};

// The pieces a cloud session reaches outside itself; tests script them.
struct SessionParts {
  std::function<Result<std::unique_ptr<Microphone>>()> start_microphone;
  std::function<Context(shell::App&)> gather_context;
  std::function<std::unique_ptr<Recogniser>(std::shared_ptr<meeting_transcribe::Transcript>, const Context&,
                                            double rate)>
      open_live;
  std::function<std::unique_ptr<Recogniser>(std::shared_ptr<meeting_transcribe::Transcript>,
                                            const std::vector<std::string>& names, double rate)>
      open_listen;
  // Runs the typist to its end on the calling thread.
  std::function<void(TypistStart)> run_typist;
  // Whether a cloud recogniser can be reached at all.
  std::function<bool()> cloud_possible;
};
// The real pieces.
SessionParts default_parts();
// Installs the parts every later session uses (start-up and tests).
void set_parts(SessionParts parts);

// The body of the "dictate" thread, with the parts current when the
// session started.
void run_cloud(shell::App& app, std::shared_ptr<std::atomic<bool>> stop, const SessionParts& parts);
// "dictate" threads not yet ended (tests wait for none).
int sessions_in_flight_for_tests();

// ---- The hosted listen stream ----

// The listen stream's query for dictation at that rate with those terms.
std::string listen_query(double sample_rate, const std::vector<std::string>& names);
std::unique_ptr<Recogniser> open_listen_stream(std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                               const std::vector<std::string>& names, double rate);

}  // namespace dictate
