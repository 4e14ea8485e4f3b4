#pragma once
// The hosted voice's speak request: one POST that turns a text into raw
// 16-bit linear audio, or a sentence saying what went wrong.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace agent {

struct SpeakRequest {
  std::string url;     // the whole address, query included
  std::string scheme;  // "Bearer" or "Token"
  std::string key;
  bool via_back_end = false;
  nlohmann::json body;  // the text under "text"
  std::string text;     // counted for "x-nimbo-tts-chars"
  // The whole request, connecting and reading included.
  std::chrono::milliseconds time_limit{30'000};
};

// The audio bytes; a 401 also tells the gateway (through the back end this
// signs the user out).
Result<std::string> fetch_speech(SpeakRequest request);

}  // namespace agent
