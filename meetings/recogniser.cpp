// The on-device recogniser of a call side: PocketSphinx hears the side's
// audio at 16 kHz; its running hypothesis is the side's partial text and an
// utterance's end gives the final text.
#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_transcribe.h"
#include "platform/resample.h"
#include "platform/sphinx.h"

namespace meeting_transcribe {

namespace {

int64_t ms_since(Recogniser::MonoTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// The model on this computer is US English.
bool english(std::string_view locale) {
  const std::string l = text::to_lower(locale);
  return l == "en" || l.starts_with("en-") || l.starts_with("en_");
}

std::string join_words(std::string_view a, std::string_view b) {
  const std::string x = text::trim(a), y = text::trim(b);
  if (x.empty()) return y;
  if (y.empty()) return x;
  return x + " " + y;
}

}  // namespace

std::optional<std::string> ensure_speech_permission() {
  auto decoder = sphinx::Decoder::acquire();
  vlog::raw(fmt::format("[permissions] check_speech_recognition -> {}", decoder ? "authorized" : "restricted"));
  if (!decoder) return decoder.error();
  log_meeting("transcribing in en-US");
  return std::nullopt;
}

std::unique_ptr<Recogniser> start_recogniser(std::shared_ptr<Transcript> transcript, Speaker side,
                                             const std::vector<std::string>&, std::optional<std::string> locale) {
  auto r = std::unique_ptr<Recogniser>(new Recogniser());
  r->transcript_ = std::move(transcript);
  r->side = side;
  if (!locale || english(*locale))
    if (auto d = sphinx::Decoder::acquire()) r->decoder_ = std::move(*d);
  r->usable = r->decoder_ != nullptr;
  if (locale && !r->usable)
    log_meeting(fmt::format("locale {}: model not installed -- nothing will be transcribed while on-device "
                            "recognition is required",
                            *locale));
  r->last_result_ = r->started = std::chrono::steady_clock::now();
  return r;
}

std::unique_ptr<Recogniser> start_turn_recogniser(Recogniser::TurnHandler on_text) {
  auto decoder = sphinx::Decoder::acquire();
  if (!decoder) return nullptr;
  auto r = std::unique_ptr<Recogniser>(new Recogniser());
  r->decoder_ = std::move(*decoder);
  r->on_turn_ = std::move(on_text);
  r->usable = true;
  r->last_result_ = r->started = std::chrono::steady_clock::now();
  return r;
}

Recogniser::~Recogniser() = default;

size_t Recogniser::feed(const float* samples, size_t n, int rate) {
  if (!decoder_ || n == 0 || rate <= 0) return n;
  const size_t piece = static_cast<size_t>(std::max(1, rate / 10));
  size_t used = 0;
  while (used < n && !ended) {
    const size_t k = std::min(piece, n - used);
    feed_piece(samples + used, k, rate);
    used += k;
  }
  return used;
}

void Recogniser::feed_piece(const float* samples, size_t n, int rate) {
  if (rate != resample_rate_) {
    resample_rate_ = rate;
    resample_pos_ = 0;
  }
  audio::Resampler rs{static_cast<double>(rate), resample_pos_};
  const std::string bytes = audio::resample_to_16k(rs, samples, n);
  resample_pos_ = rs.pos;
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                        (static_cast<uint8_t>(bytes[2 * i + 1]) << 8)));
  auto step = decoder_->process(pcm.data(), pcm.size());
  if (step.error && !on_turn_)
    log_meeting(fmt::format("recogniser error ({}): {}", side == Speaker::Me ? "Me" : "Others", *step.error));
  if (on_turn_) {
    // A pause ends the engine's utterance (which also re-centres its
    // features on this voice), not the turn.
    if (step.final_text) turn_heard_ = join_words(turn_heard_, *step.final_text);
    std::string changed = join_words(turn_heard_, step.partial);
    {
      std::lock_guard lock(mutex_);
      if (changed == latest_text_) return;
      latest_text_ = changed;
      last_result_ = std::chrono::steady_clock::now();
    }
    on_turn_(changed, false);
    return;
  }
  if (step.final_text) {
    if (!text::trim(*step.final_text).empty()) confidence = decoder_->confidence();
    on_result(*transcript_, *step.final_text, true);
  } else
    on_result(*transcript_, step.partial, false);
}

void Recogniser::on_result(Transcript& transcript, std::string_view new_text, bool final_result) {
  if (final_result) ended = true;
  if (text::trim(new_text).empty()) return;
  std::lock_guard lock(mutex_);
  last_result_ = std::chrono::steady_clock::now();
  const std::string& prev = latest_text_;
  if (!text::trim(prev).empty() && !std::string_view(new_text).starts_with(prev) &&
      !std::string_view(prev).starts_with(new_text) &&
      text::to_lower(text::trim(prev)) != text::to_lower(text::trim(new_text)))
    transcript.settle(side, prev);
  latest_text_ = std::string(new_text);
  transcript.set_partial(side, new_text);
}

void Recogniser::end(Transcript& transcript) {
  if (decoder_ && !ended) {
    const std::string last = decoder_->finish();
    if (!text::trim(last).empty()) {
      confidence = decoder_->confidence();
      on_result(transcript, last, true);
    }
  }
  std::string last;
  {
    std::lock_guard lock(mutex_);
    last = latest_text_;
  }
  transcript.settle(side, last);
  decoder_.reset();
}

void Recogniser::finish() {
  if (!decoder_ || ended.exchange(true)) return;
  const std::string last = join_words(turn_heard_, decoder_->finish());
  decoder_.reset();
  {
    std::lock_guard lock(mutex_);
    latest_text_ = last;
  }
  if (on_turn_) on_turn_(last, true);
}

int64_t Recogniser::age_ms() const { return ms_since(started); }
int64_t Recogniser::since_last_result_ms() const {
  std::lock_guard lock(mutex_);
  return ms_since(last_result_);
}
bool Recogniser::has_words() const {
  std::lock_guard lock(mutex_);
  return !text::trim(latest_text_).empty();
}

}  // namespace meeting_transcribe
