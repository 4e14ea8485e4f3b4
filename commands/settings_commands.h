#pragma once
// The Settings page's own switches and figures: capture, retention and
// reminder settings, the meeting-brief badge, agents' unread marks, the
// signed-in account, the job queue, model usage, the user's name, and the
// onboarding's last steps (tour lines, the end of the first run, switching
// accessibility on).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.h"

namespace storage {
class Storage;
struct JobStat;
}

namespace commands {

// Upcoming meeting loops whose kept brief is still unseen.
int64_t meeting_briefs_unseen_body(const storage::Storage& db);
// {agent id: mark} for each id with a non-empty "agent_event_unread_{id}".
jsonx::ordered_json agent_unread_body(const storage::Storage& db, const std::vector<std::string>& ids);
// The back end's account address, only while a session token is kept.
std::optional<std::string> signed_in_as_body(const storage::Storage& db);
// Queues an "embed_event" job for each event of the last `days` days (7
// when absent) that has no embedding yet; a sentence for the user.
std::string seed_recent_embeddings_body(const storage::Storage& db, std::optional<int64_t> days);
// The job queue's rows by kind and status, each {"kind", "status", "count",
// "oldest_created_at"}.
jsonx::ordered_json job_stats_json(const std::vector<storage::JobStat>& stats);
void set_first_run_complete_body(const storage::Storage& db);

void register_settings_commands(Registry& r);

}  // namespace commands
