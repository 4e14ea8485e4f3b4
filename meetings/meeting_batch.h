#pragma once
// Batch transcription of one call side: pieces cut by the chunked pass's
// cutter, each sent on its own thread to the speech provider's
// pre-recorded listen interface (directly with the user's own key, or
// through the back end), diarized and with the call's key terms. Lines of
// the pieces reach the live transcript in piece order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "meetings/cloud_transcribe.h"
#include "meetings/meeting_transcribe.h"
#include "platform/http.h"

namespace shell {
class App;
}

namespace meeting_batch {

struct BatchRoute {
  std::string url;
  std::string credential;
  std::string_view scheme;  // "Token" with the own key, "Bearer" with the sign-in token
  bool via_relay = false;
};

struct Utterance {
  double start = 0;  // seconds from the start of the piece
  uint32_t speaker = 0;
  std::string text;  // trimmed, never empty
};

// Where pieces go now, or none (own OpenAI key without a speech key, or
// not signed in).
std::optional<BatchRoute> route();
// One piece written down (blocking); each piece sent is a row of the
// egress log for that side of the call ("You" or "Others").
Result<std::vector<Utterance>> transcribe_piece(const std::vector<float>& samples,
                                                const std::vector<std::string>& key_terms, double sample_rate,
                                                std::string_view side = "You");
// The HTTP exchange: the reply body, or why there is none.
Result<std::string> post_audio(const std::string& url, const std::string& authorization, std::string wav,
                               std::optional<http::Egress> shown = std::nullopt);

class BatchTranscriber {
 public:
  // None when there is no route now.
  static std::unique_ptr<BatchTranscriber> create(shell::App& app, meeting_transcribe::Speaker side,
                                                  std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                                  const std::vector<std::string>& key_terms, double sample_rate);
  // Sends the piece that is due, if any.
  void send_ready(bool final);
  // Sends what is left, waits for the pieces out (bounded), records the
  // usage and logs the totals.
  void finish();

  std::shared_ptr<cloud_transcribe::CloudTranscriber> chunker;

  // Shared with the piece threads.
  struct Shared {
    shell::App* app = nullptr;
    std::shared_ptr<meeting_transcribe::Transcript> transcript;
    std::vector<std::string> key_terms;
    double sample_rate = 0;
    meeting_transcribe::Speaker side = meeting_transcribe::Speaker::Others;
    std::atomic<uint64_t> in_flight{0}, seconds_sent{0}, failed_pieces{0};
    // Pieces come back in any order; their lines are filed in piece order.
    std::mutex order_mutex;
    uint64_t next_to_file = 0;
    std::map<uint64_t, std::optional<std::vector<Utterance>>> finished;
  };
  std::shared_ptr<Shared> shared;
  std::atomic<uint64_t> pieces{0};
  bool via_relay = false;

  // How long finish waits for pieces still out: as long as one request may
  // take, so the end of a call loses no piece that is on its way.
  static constexpr std::chrono::seconds kFinishWait{180};
};

}  // namespace meeting_batch
