#pragma once
// Privacy records: the excluded apps, the guard's look-aways (blind events)
// and the redaction records.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/guard.h"

namespace storage {

class Storage;

// One listed blind event; its JSON form is blind_event_json.
struct BlindEvent {
  std::string trigger_type;
  std::string detail;
  int64_t created_at = 0;
};

// {"trigger_type": ..., "detail": ..., "created_at": ...} in that order.
nlohmann::ordered_json blind_event_json(const BlindEvent& event);
// The events as a JSON array of blind_event_json objects.
nlohmann::ordered_json blind_events_json(const std::vector<BlindEvent>& events);

struct RedactionRow {
  std::string label;
  std::string app_name;
  int64_t created_at = 0;
};

// The redactions of one kind since a time: how many, the newest, and from
// how many different apps.
struct RedactionGroup {
  std::string label;
  int64_t count = 0;
  int64_t last_at = 0;
  int64_t app_count = 0;
};

std::vector<std::string> excluded_apps(const Storage& store);
void set_excluded_apps(const Storage& store, const std::vector<std::string>& apps);
std::map<std::string, int64_t> excluded_since(const Storage& store);
void set_excluded_since(const Storage& store, const std::map<std::string, int64_t>& since);

// Blind events: the moments the privacy guard looked away. A failed
// write or query throws StorageError; unreadable rows are skipped.
void record_blind_event(const Storage& store, std::string_view trigger_type, std::string_view detail);
std::vector<BlindEvent> list_blind_events(const Storage& store, int64_t limit);

// Redaction records: one row per removed secret's kind.
void record_redactions(const Storage& store, const std::vector<std::string>& labels, std::string_view app_name);
std::vector<RedactionRow> recent_redactions(const Storage& store, int64_t limit);
// Grouped by label since `since` (ms), the most frequent first; a failed
// query reads as empty.
std::vector<RedactionGroup> redaction_summary(const Storage& store, int64_t since);

}  // namespace storage

namespace guard {

// Effects that write blind events and usage marks to the database and send
// window events through `emit`.
Effects storage_effects(const storage::Storage& db,
                        std::function<void(std::string_view event, const std::string& payload_json)> emit);

}  // namespace guard
