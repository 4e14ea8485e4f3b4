#pragma once
// The narrower second question behind every automatic close: does this
// reply really settle this request? Word rules first, then the model, then
// the word-overlap fallback; and whether a short reply accepts a meeting.
#include <optional>
#include <string>
#include <string_view>

namespace resolution {

struct SettlesVerdict {
  bool settles = false;
  std::optional<std::string> understanding;  // present only when non-empty
};

// The model's {"settles": bool, "understanding": ...}; none when the reply
// is not JSON or has no boolean "settles".
std::optional<SettlesVerdict> parse_settles_reply(std::string_view reply);

// request: the loop's description; thread_label: the conversation title or
// the person's display name. Never fails: a model fault falls back to the
// word overlap.
bool settles_check(std::string_view request, std::string_view evidence, bool only_one_loop,
                   std::string_view thread_label);

// A short (at most 12 words) reply that accepts a proposed time and refuses
// nothing.
bool is_acceptance(std::string_view text);

}  // namespace resolution
