#include "commands/edits_connection.h"

#include "commands/registry.h"
#include "storage/storage.h"
#include "writing/edits.h"

namespace commands {

void register_edits_connection(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  auto storage = state_param<storage::Storage>("storage");
  r.add("open_edits", Exec::blocking, [] { edits::open_app(); });
  r.add(
      "edits_status", Exec::blocking, [](Db db) { return edits::to_json(edits::status(*db)); }, storage);
  r.add(
      "connect_edits", Exec::blocking,
      [](std::string token) -> Result<nlohmann::ordered_json> { return edits::to_json(TRY(edits::connect(token))); },
      arg<std::string>("token"));
  r.add("disconnect_edits", Exec::blocking, [] { edits::disconnect(); });
  r.add(
      "set_edits_auto_open", Exec::pool, [](Db db, bool on) { edits::set_auto_open(*db, on); }, storage,
      arg<bool>("on"));
}

}  // namespace commands
