// The remote memory's window commands.
#include "commands/supermemory.h"

#include "connectors/supermemory.h"
#include "storage/storage.h"

namespace commands {

void register_supermemory(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  r.add(
      "connect_supermemory", Exec::blocking,
      [](shell::App* app, Db db) { return supermemory::connect(*app, *db); }, app_param(),
      state_param<storage::Storage>("storage"));
  r.add(
      "supermemory_status", Exec::blocking, [](Db db) { return supermemory::to_json(supermemory::status(*db)); },
      state_param<storage::Storage>("storage"));
  r.add(
      "set_supermemory_copy", Exec::blocking,
      [](shell::App* app, Db db, bool on) -> Result<json> {
        TRY(supermemory::set_copy(*app, *db, on));
        return json(nullptr);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<bool>("on"));
  r.add(
      "sync_supermemory_now", Exec::blocking,
      [](shell::App* app) -> Result<json> {
        auto n = supermemory::sync(*app);
        if (!n) return fail("{}", supermemory::plain(n.error()));
        return json(*n);
      },
      app_param());
  r.add(
      "disconnect_supermemory", Exec::blocking,
      [](shell::App* app, Db db) {
        supermemory::disconnect(*app, *db);
        return json(nullptr);
      },
      app_param(), state_param<storage::Storage>("storage"));
}

}  // namespace commands
