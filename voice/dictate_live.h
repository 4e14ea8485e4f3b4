#pragma once
// The live recogniser: microphone audio streamed over a WebSocket in the
// realtime transcription protocol, committed at pauses, and the service's
// running and settled text written into the shared live transcript. Used by
// dictation and by the voice conversation's ears.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/meeting_stream.h"
#include "meetings/meeting_transcribe.h"
#include "models/backend.h"

namespace dictate_live {

struct Config {
  std::string prompt;
  std::vector<std::string> keywords;
  std::vector<std::string> languages;
};

// The session update sent right after connecting, as compact JSON.
std::string session_update(std::string_view prompt, const std::vector<std::string>& keywords,
                           const std::vector<std::string>& languages);
// Linear interpolation from one rate to another; a copy within 1 Hz.
std::vector<float> resample(const std::vector<float>& samples, double from, double to);

// At most this much audio waits for the socket; beyond it the recogniser
// fails rather than let a stalled socket hold ever more of the user's voice.
inline constexpr double kMaxQueuedSeconds = 30.0;

class LiveTranscribe {
 public:
  // The dictation socket of the back end or the user's own key; none when
  // there is neither (nothing is started then).
  static std::optional<std::shared_ptr<LiveTranscribe>> open(std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                                             Config config, double sample_rate);
  // The same at a given socket address.
  static std::shared_ptr<LiveTranscribe> open_at(backend::SocketEndpoint endpoint,
                                                 std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                                 Config config, double sample_rate);
  ~LiveTranscribe();

  // Hands a copy of the chunk to the socket's thread unless the recogniser
  // failed or was finished.
  void send(const std::vector<float>& samples);
  // Ends the audio (the thread commits what is left, waits for the open
  // commits and closes), records the audio sent under `description`, then
  // waits at most 6 s for the thread.
  void finish(std::string_view description);

  bool failed() const { return shared_->failed.load(); }
  bool finished() const { return shared_->finished.load(); }
  std::optional<std::string> error() const;

 private:
  LiveTranscribe() = default;
  void close_channel();
  std::shared_ptr<meeting_stream::LiveStream::Shared> shared_;
  double sample_rate_ = 0;
  bool via_backend_ = false;
};

}  // namespace dictate_live
