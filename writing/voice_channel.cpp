// The writing-voice channel of an app and a thread.
#include "writing/voice_channel.h"

#include <algorithm>

#include "core/text.h"

namespace your_voice {
WritingContext WritingContext::make(std::string_view app, std::string_view thread, bool thread_only, bool long_form) {
  return WritingContext{text::trim(app), text::trim(thread), thread_only, long_form};
}

bool first_time_seen(std::vector<std::string>& seen, std::string_view word) {
  std::string form = text::trim(text::to_lower(word));
  bool fresh = std::find(seen.begin(), seen.end(), form) == seen.end();
  seen.push_back(std::move(form));
  return fresh;
}
}  // namespace your_voice

namespace agent {
your_voice::WritingContext channel_for(std::string_view app, std::string_view thread) {
  return your_voice::WritingContext::make(app, thread);
}
}  // namespace agent
