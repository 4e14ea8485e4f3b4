// PocketSphinx decoders and their pool.
#include "platform/sphinx.h"

#include <logmath.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <mutex>
#include <vector>

#ifndef QUILLET_SPHINX_MODELDIR
#define QUILLET_SPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace sphinx {

namespace {

// Loading the model takes about a second, so decoders are reused.
std::mutex g_pool_mutex;
std::vector<std::unique_ptr<Decoder>>& pool() {
  static auto* p = new std::vector<std::unique_ptr<Decoder>>();
  return *p;
}

}  // namespace

std::string model_dir() { return std::string(QUILLET_SPHINX_MODELDIR) + "/en-us"; }

Result<std::shared_ptr<Decoder>> Decoder::acquire() {
  std::unique_ptr<Decoder> d;
  {
    std::lock_guard lock(g_pool_mutex);
    if (!pool().empty()) {
      d = std::move(pool().back());
      pool().pop_back();
    }
  }
  if (!d) {
    // The library keeps process-wide state (its log file among it): models
    // are loaded one at a time.
    static std::mutex load_mutex;
    std::lock_guard load(load_mutex);
    const std::string dir = model_dir();
    const std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) return std::unexpected(std::string("Speech recognition is not available right now."));
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
      cmd_ln_free_r(config);
      return std::unexpected(std::string("Speech recognition is not available right now."));
    }
    // The assistant's names are not in the dictionary: without them the
    // wake word is never heard.
    ps_add_word(ps, "nimbo", "N IH M B OW", FALSE);
    ps_add_word(ps, "vellory", "V EH L ER IY", TRUE);
    d.reset(new Decoder(ps, config));
  }
  return std::shared_ptr<Decoder>(d.release(), [](Decoder* back) {
    back->finish();
    std::lock_guard lock(g_pool_mutex);
    if (pool().size() < 4)
      pool().emplace_back(back);
    else
      delete back;
  });
}

Decoder::~Decoder() {
  ps_free(ps_);
  cmd_ln_free_r(config_);
}

std::string Decoder::hypothesis() {
  int32 score = 0;
  const char* h = ps_get_hyp(ps_, &score);
  return h ? std::string(h) : std::string();
}

float Decoder::words_posterior() {
  logmath_t* lmath = ps_get_logmath(ps_);
  double sum = 0;
  int n = 0;
  for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
    // Silence, sentence marks and noise are not words of the text.
    const char* word = ps_seg_word(seg);
    if (!word || !*word || word[0] == '<' || word[0] == '[' || word[0] == '(') continue;
    int32 ascr = 0, lscr = 0, lback = 0;
    const double p = logmath_exp(lmath, ps_seg_prob(seg, &ascr, &lscr, &lback));
    if (p > 0) {
      sum += std::min(p, 1.0);
      ++n;
    }
  }
  return n ? static_cast<float>(sum / n) : 0.0f;
}

Decoder::Step Decoder::process(const int16_t* samples, size_t n) {
  Step step;
  if (!in_utterance_) {
    ps_start_utt(ps_);
    in_utterance_ = true;
    was_speech_ = false;
  }
  if (ps_process_raw(ps_, samples, n, FALSE, FALSE) < 0) step.error = "the decoder could not process the audio";
  const bool speech = ps_get_in_speech(ps_) != 0;
  if (was_speech_ && !speech) {
    // Silence after speech: the utterance is over.
    step.final_text = finish();
    return step;
  }
  was_speech_ = was_speech_ || speech;
  step.partial = hypothesis();
  return step;
}

std::string Decoder::finish() {
  if (!in_utterance_) return {};
  ps_end_utt(ps_);
  in_utterance_ = false;
  was_speech_ = false;
  std::string text = hypothesis();
  // Posteriors exist only once the utterance has ended.
  confidence_ = text.empty() ? 0.0f : words_posterior();
  return text;
}

}  // namespace sphinx
