#pragma once
// The audit of the user's own dismissals: was the loop misread, or right
// but unwanted? Queued by the dismiss command, run by the job worker.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace tasks {

extern const std::string_view kDismissalPrompt;

// Queues the classify_dismissal job of the loop unless one is waiting.
void queue_classify_dismissal(const storage::Storage& storage, std::string_view task_id);

// The body of that job: an error (no reasoning back end, a failed call)
// makes the job system try again; everything else ends it.
Result<void> classify_dismissal(const storage::Storage& storage, std::string_view task_id);

// The verdict of a usable reply: the class ("correct_unwanted",
// "genuine_error" or "uncertain") and the reason.
struct DismissalVerdict {
  std::string classification;
  std::string reason;
};
std::optional<DismissalVerdict> parse_dismissal_reply(std::string_view reply);

}  // namespace tasks
