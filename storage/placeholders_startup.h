#pragma once
// Store operations the start-up and housekeeping call whose stores are not
// built yet. Each becomes a Storage method of the same name when its store
// lands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace shell {
class App;
}

namespace storage {

// A message flagged as mentioning the user.
struct FlaggedMention {
  int64_t id = 0;
  std::string text;
  std::string app_name;
  std::optional<std::string> window_title;
};

// placeholder: Storage::backfill_training_splits; how many were assigned.
int64_t backfill_training_splits(const Storage& db);
// placeholder: Storage::merge_duplicate_conversations.
int64_t merge_duplicate_conversations(const Storage& db);
// placeholder: Storage::revalidate_group_flags.
int64_t revalidate_group_flags(const Storage& db);
// placeholder: Storage::flagged_mentions.
std::vector<FlaggedMention> flagged_mentions(const Storage& db);
// placeholder: Storage::clear_message_mention.
void clear_message_mention(const Storage& db, int64_t message_id);
// placeholder: Storage::linkedin_header_sweep_once; posts deleted.
int64_t linkedin_header_sweep_once(const Storage& db);

}  // namespace storage

namespace summaries {
// placeholder: writes the daily session summaries that are due.
void daily_sessions(shell::App& app);
}  // namespace summaries

namespace people {
// placeholder: periodic pass deciding the kinds of people.
void classify_kinds(shell::App& app);
}  // namespace people

namespace world {
// placeholder: periodic passes of the world model.
void classify_statuses(shell::App& app);
void graph_upkeep(shell::App& app);
void relationships_from_meetings(shell::App& app);
void relationships_from_summaries(shell::App& app);
}  // namespace world
