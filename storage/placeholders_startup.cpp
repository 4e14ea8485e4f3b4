#include "storage/placeholders_startup.h"
#include "storage/loops/loops.h"

namespace storage {

// placeholder: each does nothing and finds nothing until its store lands.
int64_t backfill_training_splits(const Storage&) { return 0; }
int64_t merge_duplicate_conversations(const Storage&) { return 0; }
int64_t revalidate_group_flags(const Storage&) { return 0; }
std::vector<FlaggedMention> flagged_mentions(const Storage&) { return {}; }
void clear_message_mention(const Storage&, int64_t) {}
int64_t linkedin_header_sweep_once(const Storage&) { return 0; }

}  // namespace storage

namespace summaries {
// placeholder: no summaries are written.
void daily_sessions(shell::App&) {}
}  // namespace summaries

namespace people {
// placeholder: no kinds are decided.
void classify_kinds(shell::App&) {}
}  // namespace people

namespace world {
// placeholder: the world model is left as it is.
void classify_statuses(shell::App&) {}
void graph_upkeep(shell::App&) {}
void relationships_from_meetings(shell::App&) {}
void relationships_from_summaries(shell::App&) {}
}  // namespace world
