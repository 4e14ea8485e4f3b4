// The writing-voice channel of an app and a thread.
#include "writing/voice_channel.h"

#include "core/text.h"

namespace agent {
your_voice::WritingContext channel_for(std::string_view app, std::string_view thread) {
  return your_voice::WritingContext{text::trim(app), text::trim(thread), false, false};
}
}  // namespace agent
