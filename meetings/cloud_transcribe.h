#pragma once
// The chunked cloud pass of one call side: audio cut into overlapping
// pieces of two to three minutes (at a pause when one is found), each
// written down by the model interface's transcriber with the earlier
// pieces' text as its prompt. Texts keep the order of the pieces, whatever
// order their transcriptions finish in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cloud_transcribe {

// One cut piece: its place in the side's sequence and its samples (the
// overlap with the piece before included).
struct Piece {
  uint64_t index = 0;
  std::vector<float> samples;
};

class CloudTranscriber {
 public:
  explicit CloudTranscriber(double sample_rate) : sample_rate(sample_rate) {}

  void push(const float* samples, size_t n);
  void push(const std::vector<float>& samples) { push(samples.data(), samples.size()); }
  // The next piece, or none when none is due; `final` takes all that is
  // left.
  std::optional<Piece> take_piece(bool final);
  // Writes one piece down (blocking); the trimmed text, possibly empty.
  Result<std::string> transcribe_piece(const Piece& piece, std::string_view model);
  // A piece that will not be sent (a held piece the stream made
  // unneeded): later pieces no longer wait for it.
  void drop_piece(const Piece& piece) { mark_done(piece.index, std::nullopt); }
  // The texts of the pieces written so far, in piece order, joined by
  // spaces. A piece's text waits here until every earlier piece is done.
  std::string text() const;
  // Waits until every piece taken so far is done, or until the deadline;
  // true when none is left out.
  bool wait_for_pieces(std::chrono::steady_clock::time_point deadline) const;

  const double sample_rate;
  std::atomic<uint64_t> seconds_sent{0};
  std::atomic<uint64_t> failed_pieces{0};

 private:
  void mark_done(uint64_t index, std::optional<std::string> text);
  // Texts of the pieces before `index`, in order.
  std::string text_before(uint64_t index) const;

  std::mutex buffer_mutex_, tail_mutex_;
  std::vector<float> buffer_, tail_;
  uint64_t next_index_ = 0;  // under buffer_mutex_

  mutable std::mutex texts_mutex_;
  mutable std::condition_variable done_cv_;
  std::map<uint64_t, std::string> texts_;  // trimmed, non-empty
  std::map<uint64_t, bool> done_;          // pieces finished (true: with success)
  uint64_t taken_ = 0;                     // pieces handed out
};

}  // namespace cloud_transcribe
