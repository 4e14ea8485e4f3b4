#include "voice/placeholders_dictate_live.h"

namespace dictate_live {

// placeholder: the ears stay off and the agent socket's own listener is used.
std::optional<std::shared_ptr<LiveTranscribe>> LiveTranscribe::open(std::shared_ptr<meeting_transcribe::Transcript>,
                                                                    Config, double) {
  return std::nullopt;
}

// placeholder: nothing is streamed.
void LiveTranscribe::feed(const std::vector<float>&) {}

// placeholder: nothing to finish.
void LiveTranscribe::finish(std::string_view) {}

}  // namespace dictate_live
