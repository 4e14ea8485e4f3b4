#pragma once
// On-device English speech recognition with PocketSphinx: a decoder fed
// 16 kHz signed 16-bit mono, giving the running hypothesis and noticing
// where an utterance ends. Loaded models are kept for reuse.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace sphinx {

inline constexpr int kRate = 16000;

class Decoder {
 public:
  // A decoder with the US English model loaded, from the pool of idle ones
  // when there is one; an error when the model cannot be loaded. Dropping
  // the pointer hands it back to the pool.
  static Result<std::shared_ptr<Decoder>> acquire();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  struct Step {
    // The hypothesis so far of the utterance being heard (may be empty).
    std::string partial;
    // Set when an utterance ended within these samples: its final text.
    std::optional<std::string> final_text;
    // Set when the engine refused these samples.
    std::optional<std::string> error;
  };
  // Feeds samples; starts an utterance when none is open.
  Step process(const int16_t* samples, size_t n);
  // Ends the open utterance (if any) and gives its final text.
  std::string finish();
  // How sure the engine is of the last finished utterance: the mean of its
  // words' posterior probabilities above 0, 0 when it had none (or it gave
  // no figure for them).
  float confidence() const { return confidence_; }

 private:
  Decoder(ps_decoder_s* ps, cmd_ln_s* config) : ps_(ps), config_(config) {}
  std::string hypothesis();
  float words_posterior();
  ps_decoder_s* ps_;
  cmd_ln_s* config_;
  bool in_utterance_ = false;
  bool was_speech_ = false;
  float confidence_ = 0;
};

// Where the model lives (the package's model folder).
std::string model_dir();

}  // namespace sphinx
