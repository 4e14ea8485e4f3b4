#pragma once
// The conversation's ears: the user heard through the live dictation
// recogniser, Nimbo's own voice coming back kept out, talking over Nimbo
// turned into a request to stop its voice, finished utterances handed to
// the agent, and each judged on its own thread for whom it was said to.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/meeting_transcribe.h"

namespace agent {

// The usage line of the ears' audio (dictation keeps its own).
extern const std::string_view kEarsDescription;

// False when NIMBO_TALK_EARS is exactly "deepgram" or no stream could open.
bool open_ears(std::shared_ptr<std::atomic<bool>> running, double sample_rate);
void close_ears();
// Listening threads not yet ended (tests wait on it).
int listening_threads_for_tests();
// The words the recogniser is told to expect, prepared by the session.
void set_ears_terms(std::vector<std::string> terms);
// Feeds one buffer of microphone samples to the open stream, if any.
void feed_ears(const std::vector<float>& samples);

// Hands the line to the agent as the user's words and, when asked, starts
// its judgement; the line's number.
uint64_t take_heard(std::string_view text, bool judge);

// Logs and keeps one verdict and acts on it while it still matters.
void record_verdict(uint64_t line, std::string_view text, bool to_nimbo, int64_t took_ms);

// One pass of the listening thread over the transcript (every 120 ms);
// false once the recogniser has failed.
class Listening {
 public:
  explicit Listening(std::shared_ptr<meeting_transcribe::Transcript> transcript);
  bool pass();

 private:
  std::shared_ptr<meeting_transcribe::Transcript> transcript_;
  size_t seen_ = 0;
  std::vector<std::string> pending_;
  int64_t last_speech_ns_;
  bool first_line_ = true;
};

}  // namespace agent
