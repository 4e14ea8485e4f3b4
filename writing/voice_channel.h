#pragma once
// Where a piece of writing goes, as the writing voice reads it: the app and
// the thread inside it. Both the typed and the spoken typing tools name
// their channel through channel_for.
#include <string>
#include <string_view>
#include <vector>

namespace your_voice {
struct WritingContext {
  std::string app;     // trimmed; "Notepad" for the user's own pieces
  std::string thread;  // trimmed thread title, or empty
  // Samples only from this thread and app, not the user's other messages.
  bool thread_only = false;
  // A long piece (mail, post, document): samples come from the channel.
  bool long_form = false;
  // App and thread trimmed, flags as given.
  static WritingContext make(std::string_view app, std::string_view thread, bool thread_only = false,
                             bool long_form = false);
  bool operator==(const WritingContext&) const = default;
};

// True the first time a text (lower-cased, trimmed) is seen; remembers it,
// so only the first of each text in any letter case passes.
bool first_time_seen(std::vector<std::string>& seen, std::string_view word);
}  // namespace your_voice

namespace agent {
// The channel of an app (or "Notepad") and a thread, both trimmed, with
// both flags off.
your_voice::WritingContext channel_for(std::string_view app, std::string_view thread);
}  // namespace agent
