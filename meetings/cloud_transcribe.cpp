// The chunked cloud pass: cutting a side's audio into pieces and writing
// each down with the model interface's transcriber.
#include "meetings/cloud_transcribe.h"

#include <cmath>

#include "core/text.h"
#include "meetings/meeting_transcribe.h"
#include "models/transcribe_audio.h"

namespace cloud_transcribe {

namespace {

// floor(x * rate) as a sample count; negative or NaN gives 0.
size_t samples_for(double seconds, double rate) {
  const double v = std::floor(seconds * rate);
  return v > 0 ? static_cast<size_t>(v) : 0;
}

}  // namespace

void CloudTranscriber::push(const float* samples, size_t n) {
  if (n == 0) return;
  std::lock_guard lock(buffer_mutex_);
  buffer_.insert(buffer_.end(), samples, samples + n);
}

std::optional<Piece> CloudTranscriber::take_piece(bool final) {
  std::lock_guard lock(buffer_mutex_);
  const size_t n = buffer_.size();
  const size_t min = samples_for(120, sample_rate);
  if (n == 0 || (n < min && !final)) return std::nullopt;
  size_t cut = n;
  if (!final) {
    const size_t limit = std::min(n, samples_for(180, sample_rate));
    if (n != min) {
      const size_t w = std::max<size_t>(1, samples_for(0.45, sample_rate));
      const size_t h = w / 2;
      cut = limit;
      // A window of quiet past the two-minute mark; stepping by half a
      // window (at least one sample so the search always moves on).
      for (size_t s = min; s + w <= limit; s += std::max<size_t>(h, 1)) {
        bool quiet = true;
        for (size_t i = s; i < s + w; ++i)
          if (!(std::fabs(buffer_[i]) < 0.02f)) {
            quiet = false;
            break;
          }
        if (quiet) {
          cut = s + h;
          break;
        }
      }
    }
  }
  Piece piece;
  {
    std::lock_guard tail_lock(tail_mutex_);
    piece.samples = tail_;
  }
  piece.samples.insert(piece.samples.end(), buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(cut));
  std::vector<float> new_tail;
  if (!final) {
    const size_t keep = std::min(cut, samples_for(8, sample_rate));
    new_tail.assign(buffer_.begin() + static_cast<ptrdiff_t>(cut - keep), buffer_.begin() + static_cast<ptrdiff_t>(cut));
  }
  {
    std::lock_guard tail_lock(tail_mutex_);
    tail_ = std::move(new_tail);
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(cut));
  piece.index = next_index_++;
  {
    std::lock_guard texts_lock(texts_mutex_);
    taken_ = next_index_;
  }
  return piece;
}

Result<std::string> CloudTranscriber::transcribe_piece(const Piece& piece, std::string_view model) {
  auto wav = meeting_transcribe::encode_wav(piece.samples, sample_rate);
  if (!wav) {
    mark_done(piece.index, std::nullopt);
    ++failed_pieces;
    return fail("could not encode the audio");
  }
  // Only the pieces before this one prompt it, in their order.
  std::optional<std::string> prompt;
  if (std::string before = text_before(piece.index); !text::trim(before).empty()) prompt = std::move(before);
  auto r = openai::transcribe_audio(std::move(*wav), std::nullopt, model, std::move(prompt));
  if (!r) {
    ++failed_pieces;
    mark_done(piece.index, std::nullopt);
    return std::unexpected(r.error());
  }
  seconds_sent += static_cast<uint64_t>(static_cast<double>(piece.samples.size()) / sample_rate);
  std::string t = text::trim(*r);
  mark_done(piece.index, t);
  return t;
}

void CloudTranscriber::mark_done(uint64_t index, std::optional<std::string> t) {
  {
    std::lock_guard lock(texts_mutex_);
    if (t && !t->empty()) texts_[index] = *t;
    done_[index] = t.has_value();
  }
  done_cv_.notify_all();
}

std::string CloudTranscriber::text_before(uint64_t index) const {
  std::lock_guard lock(texts_mutex_);
  std::string out;
  for (const auto& [i, t] : texts_) {
    if (i >= index) break;
    out += (out.empty() ? "" : " ") + t;
  }
  return out;
}

std::string CloudTranscriber::text() const {
  std::lock_guard lock(texts_mutex_);
  std::string out;
  for (uint64_t i = 0; done_.contains(i); ++i)
    if (auto it = texts_.find(i); it != texts_.end()) out += (out.empty() ? "" : " ") + it->second;
  return out;
}

bool CloudTranscriber::wait_for_pieces(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(texts_mutex_);
  return done_cv_.wait_until(lock, deadline, [&] { return done_.size() >= taken_; });
}

}  // namespace cloud_transcribe
