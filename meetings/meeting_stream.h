#pragma once
// The live transcription socket of one call side (or of dictation): the
// side's audio streamed to the speech provider as 16-bit PCM over a
// WebSocket, and the provider's results turned into the live transcript.
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "meetings/meeting_transcribe.h"
#include "models/backend.h"
#include "platform/websocket.h"

namespace meeting_stream {

using meeting_transcribe::Speaker;
using meeting_transcribe::Transcript;

// ---- Results and utterances ----

struct Segment {
  std::string text;
  std::optional<uint32_t> speaker;  // 1-based
  std::map<std::string, uint32_t> languages;
};

// The words of the utterance in progress, one segment per run of words by
// the same speaker.
class Pending {
 public:
  void push(std::optional<uint32_t> speaker, std::string_view text, const std::map<std::string, uint32_t>& languages);
  std::string text() const;
  // Writes every segment as a settled line and clears the side's partial.
  void flush(Speaker side, Transcript& transcript);
  // "en 12, hi 3": totals per code, highest first.
  std::string languages() const;
  bool empty() const { return segments_.empty(); }
  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

struct WordGroup {
  uint32_t speaker = 0;  // the provider's 0-based index
  std::string text;
  std::map<std::string, uint32_t> languages;
};
// Runs of words by the same speaker; none at all when any word has no
// speaker.
std::vector<WordGroup> group_words(const jsonx::json& words);
std::map<std::string, uint32_t> count_languages(const jsonx::json& words);

// One text message of the provider; never fails.
void handle_message(std::string_view text, Speaker side, Transcript& transcript, Pending& pending);
void log_utterance(Speaker side, std::string_view reason, const Pending& pending);

// ---- The socket ----

// 16-bit signed little-endian PCM of the samples.
std::string pcm16(const std::vector<float>& samples);

// The query of a meeting stream at that rate for that side.
std::string meeting_query(double sample_rate, Speaker side);

// At most this much audio may wait for the provider; beyond it the
// stream fails, so the capture loop reconnects or falls back.
inline constexpr double kMaxQueuedSeconds = 30.0;

class LiveStream {
 public:
  // None when there is no route (nothing is started then).
  static std::unique_ptr<LiveStream> open(Speaker side, std::shared_ptr<Transcript> transcript, double sample_rate);
  static std::unique_ptr<LiveStream> open_with(std::string query, std::string_view purpose, Speaker side,
                                               std::shared_ptr<Transcript> transcript, double sample_rate);
  // Closes the audio channel without recording or waiting.
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // Hands a copy of the chunk to the connection; never blocks.
  void push(const std::vector<float>& samples);
  std::optional<std::string> last_error() const;
  // Closes the channel, records the usage, waits up to 6 s for the
  // connection to end.
  void finish();

  // What the stream's thread shares with the stream.
  struct Shared {
    std::atomic<bool> failed{false}, finished{false};
    std::atomic<uint64_t> samples_sent{0};
    mutable std::mutex error_mutex;
    std::optional<std::string> error;
    // The audio channel and the provider's messages, both read by the
    // stream's thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<float>> audio;
    size_t audio_samples = 0;
    bool audio_closed = false;
    std::deque<std::string> messages;
    std::optional<std::string> closed_reason;
  };

  std::string_view purpose;
  std::shared_ptr<Shared> shared;
  double sample_rate = 0;
  Speaker side = Speaker::Me;
  bool failed() const { return shared->failed.load(); }

 private:
  LiveStream() = default;
  void close_channel();
};

// The pieces a socket thread and its owner share, for streams built on
// LiveStream::Shared: the socket's callbacks that hand messages and the
// close over to the thread, adding audio, ending it, reading the error and
// waiting (at most `limit`) for the thread to finish.
struct ShareCallbacks {
  std::function<void(std::string)> on_text;
  std::function<void(std::string)> on_closed;
};
ShareCallbacks hand_over_to(LiveStream::Shared& s);
// Opens the socket with its messages and close handed to `s`; the socket's
// own idle limit is off (the thread's rules end it). The error text: the
// request's own, or "connect: {}" with the refusal.
std::expected<std::unique_ptr<ws::Client>, std::string> connect_shared(const backend::SocketEndpoint& endpoint,
                                                                      LiveStream::Shared& s);
void push_audio(LiveStream::Shared& s, const std::vector<float>& samples);
void close_audio(LiveStream::Shared& s);
std::optional<std::string> error_of(const LiveStream::Shared& s);
void wait_finished(const LiveStream::Shared& s, std::chrono::milliseconds limit);

}  // namespace meeting_stream
