// The dashboard page's command: the figures of the last weeks.
#include "commands/dashboard.h"

#include "commands/registry.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace commands {

void register_dashboard(Registry& r) {
  r.add(
      "get_dashboard_stats", Exec::pool,
      [](std::shared_ptr<storage::Storage> db) { return storage::to_json(storage::get_dashboard_stats(*db)); },
      state_param<storage::Storage>("storage"));
}

}  // namespace commands
