#include "app/pending.h"

namespace shell::pending {

// placeholder: the event store's job rows; nothing to revive, mark, queue,
// purge or compress until it is merged.
uint64_t requeue_failed_jobs(const storage::Storage&, int64_t) { return 0; }
uint64_t forget_embeddings(const storage::Storage&) { return 0; }
std::vector<int64_t> events_needing_embedding(const storage::Storage&, int64_t, int64_t, int64_t) { return {}; }
uint64_t enqueue_jobs(const storage::Storage&, std::string_view, const std::vector<nlohmann::json>&) { return 0; }
uint64_t purge_done_jobs(const storage::Storage&, int64_t) { return 0; }
std::pair<uint64_t, uint64_t> compress_old_events(const storage::Storage&, int64_t, int64_t) { return {0, 0}; }
std::string pressure_band(const storage::Storage&) { return "fine"; }

// placeholder: capture; no dump.
void ax_debug_dump(App&, const std::string&) {}

}  // namespace shell::pending
