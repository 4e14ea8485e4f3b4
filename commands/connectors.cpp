// Registers the connectors page's commands.
#include "commands/connectors.h"

#include <optional>
#include <string>

#include "storage/storage.h"

namespace commands {

void register_connectors(Registry& r) {
  using storage::Storage;
  r.add(
      "connectors_list", Exec::pool,
      [](std::shared_ptr<Storage> db) { return connectors::to_json(connectors::list(*db)); },
      state_param<Storage>("storage"));
  r.add(
      "connector_set_perm", Exec::pool,
      [](shell::App* app, std::string id, std::string tool, std::string group,
         std::string value) -> Result<jsonx::ordered_json> {
        auto db = TRY(app->state<Storage>());
        auto l = connectors::set_perm(*db, id, tool, group, value);
        connectors::changed(*app);
        return connectors::to_json(l);
      },
      app_param(), arg<std::string>("id"), arg<std::string>("tool"), arg<std::string>("group"),
      arg<std::string>("value"));
  r.add(
      "connector_remove", Exec::pool,
      [](shell::App* app, std::string id) -> Result<jsonx::ordered_json> {
        return connectors::to_json(TRY(connectors::remove(*app, id)));
      },
      app_param(), arg<std::string>("id"));
  // Adding and connecting wait on the network and, for a sign-in, on the
  // browser for up to five minutes.
  r.add(
      "connector_add", Exec::blocking,
      [](shell::App* app, std::string name, std::string url, std::optional<std::string> client_id,
         std::optional<std::string> client_secret) -> Result<jsonx::ordered_json> {
        return connectors::to_json(
            TRY(connectors::add(*app, name, url, client_id.value_or(""), client_secret.value_or(""))));
      },
      app_param(), arg<std::string>("name"), arg<std::string>("url"), arg<std::optional<std::string>>("clientId"),
      arg<std::optional<std::string>>("clientSecret"));
  r.add(
      "connector_connect", Exec::blocking,
      [](shell::App* app, std::string id) -> Result<jsonx::ordered_json> {
        return connectors::to_json(TRY(connectors::connect(*app, id)));
      },
      app_param(), arg<std::string>("id"));
  r.add(
      "connector_connect_offered", Exec::blocking,
      [](shell::App* app, std::string name, std::string url) -> Result<jsonx::ordered_json> {
        return connectors::to_json(TRY(connectors::connect_offered(*app, name, url)));
      },
      app_param(), arg<std::string>("name"), arg<std::string>("url"));
}

}  // namespace commands
