#pragma once
// The briefing records: one row per item a brief presented, what became of
// it, the histories the next brief is scored with, and the world-model
// statuses worth briefing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

class Storage;

struct OpenBriefingItem {
  int64_t id = 0;
  int64_t briefed_at = 0;
  std::string item_kind, item_key;
  std::optional<std::string> task_id;
};

// How often an item was briefed since a time, and how often acted on.
struct BriefingKeyHistory {
  std::string item_key;
  int64_t briefed = 0, acted = 0;
};

// Per kind of item: how many settled, and how many of those acted on.
struct BriefingKindOutcome {
  std::string item_kind;
  int64_t settled = 0, acted = 0;
};

struct BriefableStatus {
  std::string name, kind, status;
  std::optional<std::string> status_kind;
  std::optional<int64_t> status_until;
  std::optional<std::string> source_app;
  int64_t updated_at = 0;
  std::optional<int64_t> status_since;
  std::optional<std::string> origin;
  std::optional<std::string> person_id;
};

// Writes one presented item, open; a failed insert is dropped.
void record_briefing_item(const Storage& store, int64_t briefed_at, std::string_view channel,
                          std::string_view item_kind, std::string_view item_key,
                          std::optional<std::string_view> task_id, std::optional<std::string_view> person_id,
                          double score, std::string_view reasons);
// Settles an item (the last call wins) and drops the rows briefed more than
// 180 days ago; failures are dropped.
void set_briefing_outcome(const Storage& store, int64_t id, std::optional<int64_t> acted_at,
                          std::string_view outcome);

// The reads give an empty list on any failure and skip unreadable rows.
// Open items, oldest first.
std::vector<OpenBriefingItem> open_briefing_items(const Storage& store);
// Per item key, over the items briefed at or after `since`.
std::vector<BriefingKeyHistory> briefing_history_since(const Storage& store, int64_t since);
// Per item kind, over the settled items.
std::vector<BriefingKindOutcome> briefing_outcome_counts(const Storage& store);
// Entities whose status needs action (never running out) or is awaited
// (until its end), updated within `window_ms` of now; newest first.
std::vector<BriefableStatus> briefable_statuses(const Storage& store, int64_t now, int64_t window_ms);

}  // namespace storage
