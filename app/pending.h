#pragma once
// Calls into services that are being built on other branches right now.
// Each is a thin local stand-in, swapped for the real call when that work
// is merged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace storage {
class Storage;
}

namespace shell::pending {

// Job rows and embedding marks (the event store).
// placeholder: Storage::requeue_failed_jobs (event store).
uint64_t requeue_failed_jobs(const storage::Storage& db, int64_t now_ms);
// placeholder: Storage::forget_embeddings (event store).
uint64_t forget_embeddings(const storage::Storage& db);
// placeholder: Storage::events_needing_embedding (event store).
std::vector<int64_t> events_needing_embedding(const storage::Storage& db, int64_t days, int64_t limit, int64_t now_ms);
// placeholder: Storage::enqueue_jobs, all in one transaction (event store).
uint64_t enqueue_jobs(const storage::Storage& db, std::string_view kind, const std::vector<nlohmann::json>& payloads);
// placeholder: Storage::purge_done_jobs (event store).
uint64_t purge_done_jobs(const storage::Storage& db, int64_t keep);
// placeholder: Storage::compress_old_events (event store): (events, bytes saved).
std::pair<uint64_t, uint64_t> compress_old_events(const storage::Storage& db, int64_t older_than_ms, int64_t limit);
// placeholder: Storage::pressure_band (event store): "fine", "near" or "over".
std::string pressure_band(const storage::Storage& db);

// Capture.
// placeholder: capture::ax_debug_dump (capture).
void ax_debug_dump(App& app, const std::string& app_name);

}  // namespace shell::pending
