#pragma once
// The reply of the resolution call (which open loops the new messages prove
// done) and its reader, which keeps only closures that carry evidence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resolution {

// One closure the model proposed; absent and null both read as none.
struct ResolvedItem {
  std::optional<std::string> task_id;
  std::optional<std::string> evidence;
  std::optional<std::string> understanding;
};

// The whole reply: {"resolved": [...]}, the list required.
struct ResolutionJson {
  std::vector<ResolvedItem> resolved;
};

// One accepted closure: evidence and understanding at most 300 characters,
// the understanding empty when the model gave none.
struct Closure {
  std::string task_id;
  std::string evidence;
  std::string understanding;
  bool operator==(const Closure&) const = default;
};

// Never fails: an unusable reply gives an empty list and a log line.
std::vector<Closure> parse_resolution_reply(std::string_view reply, const std::vector<std::string>& open_task_ids);

}  // namespace resolution
