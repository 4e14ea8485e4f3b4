#pragma once
// The live dictation stream the conversation's ears listen through, until
// live dictation arrives.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/meeting_transcribe.h"

namespace dictate_live {

struct Config {
  std::string prompt;
  std::vector<std::string> keywords;
  std::vector<std::string> languages;
};

struct LiveTranscribe {
  // Set by the stream when it ended, whatever the reason.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

  // placeholder: no live recognition stream exists yet; always none.
  static std::optional<std::shared_ptr<LiveTranscribe>> open(std::shared_ptr<meeting_transcribe::Transcript> transcript,
                                                             Config config, double sample_rate);
  // placeholder: nothing is streamed.
  void feed(const std::vector<float>& samples);
  // placeholder: nothing to finish; `description` is the usage line's
  // account of what was streamed.
  void finish(std::string_view description);
};

}  // namespace dictate_live
