#pragma once
// Settings commands about what leaves the machine and with which keys: the
// weekly usage counts, the user's own service keys, git watching, the store
// of model answers and the egress log.
#include <memory>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/json.h"
#include "storage/egress/egress.h"

namespace storage {
class Storage;
struct EgressTotals;
}  // namespace storage

namespace commands {

void register_usage(Registry& r);

// The way a saved key is shown: its first 7 characters, "…" and its last 4
// for a key of 11 characters or more, else "••••".
std::string mask_key(std::string_view key);

// OwnKeysStatus from the keys the back-end routing holds in memory.
jsonx::ordered_json own_keys_now(const storage::Storage& db);
jsonx::ordered_json set_own_model_body(const storage::Storage& db, std::string_view model);

// GitWatchStatus.
jsonx::ordered_json get_git_watch_body(const storage::Storage& db);
// Stores the switch and, when on, starts the first sweep without waiting
// for it.
jsonx::ordered_json set_git_watch_body(shell::App& app, const std::shared_ptr<storage::Storage>& db, bool on);

// The weekly report for the week of now, as it would be sent.
jsonx::ordered_json usage_ping_preview_body(shell::App& app, const storage::Storage& db);
// The egress totals since local midnight today.
storage::EgressTotals egress_today_body(const storage::Storage& db);

}  // namespace commands
