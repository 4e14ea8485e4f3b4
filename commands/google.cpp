// The Google and Calendly window commands.
#include "commands/google.h"

#include "google/calendly.h"
#include "google/google_sync.h"
#include "storage/storage.h"

namespace commands {

void register_google(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  r.add(
      "connect_google", Exec::blocking,
      [](shell::App* app, Db db) { return google_sync::connect_google(*app, *db); }, app_param(),
      state_param<storage::Storage>("storage"));
  r.add(
      "disconnect_google", Exec::blocking,
      [](shell::App* app, Db db, bool forget) {
        google_sync::disconnect_google(*app, *db, forget);
        return json(nullptr);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<bool>("forget"));
  r.add(
      "sync_google_now", Exec::blocking, [](shell::App* app) { return json(google_sync::sync_all(*app)); },
      app_param());
  r.add(
      "google_status", Exec::blocking, [](Db db) { return google_sync::status_of(*db); },
      state_param<storage::Storage>("storage"));
  r.add(
      "set_google_client", Exec::blocking,
      [](Db db, std::string id, std::string secret) { return google_auth::set_client(*db, id, secret); },
      state_param<storage::Storage>("storage"), arg<std::string>("clientId"), arg<std::string>("clientSecret"));
  r.add(
      "connect_calendly", Exec::blocking, [](shell::App* app) { return calendly::connect_calendly(*app); },
      app_param());
  r.add(
      "disconnect_calendly", Exec::blocking,
      [](shell::App* app) {
        calendly::disconnect(*app);
        return json(nullptr);
      },
      app_param());
  r.add(
      "sync_calendly_now", Exec::blocking, [](shell::App* app) { return calendly::sync(*app); }, app_param());
  r.add(
      "calendly_status", Exec::blocking, [](Db db) { return calendly::status(*db); },
      state_param<storage::Storage>("storage"));
}

}  // namespace commands
