#pragma once
// The background jobs that close open loops on the evidence of new
// messages: one conversation's loops (closed automatically behind guards),
// and one person's loops across apps (only proposed for review).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace resolution {

// The messages (oldest first) newer than the oldest loop, the newest 12.
std::vector<const storage::Message*> new_messages_for(const std::vector<storage::Message>& messages,
                                                      const std::vector<storage::Task>& loops);

// The model input: optional person context, the open loops, the new messages.
std::string resolution_input(const std::vector<storage::Task>& loops,
                             const std::vector<const storage::Message*>& messages,
                             std::optional<std::string_view> person_context);
extern const std::string_view kResolutionPrompt;

// Up to 8 messages before the newest, "{label}: {text}" per line; none for
// a conversation of at most one message.
std::optional<std::string> recent_context(const storage::Storage& store, std::string_view conversation_id);

// The guards a model's verdict must pass.
bool quote_refers_to(std::string_view description, std::string_view quoted_line);
bool evidence_was_said(std::string_view evidence, const std::vector<const storage::Message*>& messages);
bool echoes_request(std::string_view evidence, const storage::Task& loop);

// The meeting link in an outgoing message: the first word holding a Meet,
// Zoom or Teams host, stripped of surrounding punctuation.
std::optional<std::string> meeting_link_in(const storage::Message& message);

// When the closed loop proposed meeting and the answer accepts, a new loop
// "Meet with {contact}" of that kind at the arranged time, written in one
// transaction with its contact; none otherwise.
std::optional<storage::Task> schedule_accepted_meeting(const storage::Storage& store, const storage::Task& closed,
                                                       std::string_view acceptance,
                                                       const std::vector<storage::Message>& messages,
                                                       std::string_view kind = "task");

// The evidence's conversation (app name, title): empty and none when no new
// message says it exactly.
std::pair<std::string, std::optional<std::string>> evidence_origin(
    const std::vector<const storage::Message*>& messages, const storage::Storage& store, std::string_view evidence);
std::string cross_app_note(const storage::Task& loop, std::string_view app_name, std::optional<std::string_view> title,
                           std::optional<std::string_view> understanding);

}  // namespace resolution

namespace jobs {

// Closes the loops of one conversation that its new messages settle.
Result<void> resolve_tasks(shell::App& app, const storage::Storage& store, const std::string& conversation_id);
// Proposes closes of one person's loops from their messages in every app.
Result<void> resolve_tasks_for_person(shell::App& app, const storage::Storage& store, const std::string& person_id);

}  // namespace jobs
