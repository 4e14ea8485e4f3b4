#pragma once
// Work sessions: stretches of one kind of work that end when the kind
// changes or nothing new was captured for ten minutes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace capture {

struct WorkSession {
  std::string id;
  std::string app;
  std::string kind;  // "coding", "writing", "research", "design", "other"
  int64_t started_at = 0;
  int64_t last_seen = 0;
};

struct ClosedSession {
  std::string id;
  std::string app;
  std::string kind;
  int64_t started_at = 0;
  int64_t ended_at = 0;
};

inline constexpr int64_t kSessionGapMs = 600000;

std::string session_kind(std::string_view app_name);

// Counts one stored capture; returns the session it closed, if any (its
// title thread is already started and its extraction job queued).
std::optional<ClosedSession> track_work_session(const std::shared_ptr<storage::Storage>& db, std::optional<WorkSession>& state,
                                                std::string_view app_name, int64_t now);
void spawn_title_generation(std::shared_ptr<storage::Storage> db, const ClosedSession& session);
// The title of a closed session from its captured text: the model's answer
// tidied, or "{kind} session".
std::string tidy_title(const Result<std::string>& answer, std::string_view kind);
Result<std::string> session_title(std::string_view text);

}  // namespace capture
