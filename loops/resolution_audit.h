#pragma once
// The second look at every loop that closed by itself: a queued job asks a
// model to argue against the closure from the conversation that led to it,
// and records the verdict without ever reopening the loop.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/conversations/conversations.h"

namespace storage {
class Storage;
}

namespace resolution {

extern const std::string_view kAuditPrompt;

// Queues the audit of a loop just closed on evidence, 45 s behind each
// audit already waiting (at most 30 minutes); nothing when its audit is
// already queued.
void queue_audit(const storage::Storage& storage, std::string_view task_id);

// The body of the audit_resolution job; an error is the model call's and
// makes the job system try again.
Result<void> audit_resolution(const storage::Storage& storage, std::string_view task_id);

struct AuditVerdict {
  bool holds_up = false;
  std::string objection;
};
// A boolean holds_up and a non-empty objection, else none.
std::optional<AuditVerdict> parse_audit_reply(std::string_view reply);

// One message line per message, the reader shown as "You", joined by line
// breaks.
std::string render_context(const std::vector<storage::Message>& messages, const std::vector<std::string>& own_names);

// The CONTEXT of an audit: every message, or when they are more than 60 or
// 9,000 characters, the first ones (up to 10 and 3,000 characters, the first
// always, cut to that) and the newest that fit the rest, with a line telling
// how many were left out between them.
std::string audit_context(const std::vector<storage::Message>& messages, const std::vector<std::string>& own_names);

}  // namespace resolution
