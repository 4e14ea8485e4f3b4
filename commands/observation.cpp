// The small status commands: the guard's looked-away moments, resuming
// observation, the relay socket's flag and the build environment's name.
#include "commands/observation.h"

#include <memory>
#include <optional>
#include <string>

#include "commands/privacy.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/guard.h"
#include "relay/line.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"

namespace commands {

namespace {
constexpr int64_t kBlindEventsShown = 50;
}  // namespace

void register_observation(Registry& r) {
  using Storage = storage::Storage;
  r.add(
      "list_blind_events", Exec::main,
      [](std::shared_ptr<Storage> db) { return storage::blind_events_json(storage::list_blind_events(*db, kBlindEventsShown)); },
      state_param<Storage>("storage"));
  r.add(
      "resume_observation", Exec::main,
      [](shell::App* app, std::shared_ptr<guard::PrivacyGuard> g) {
        // Usage marks go to the database, which is not one of this
        // command's parameters.
        auto db = app->registry().try_state<Storage>();
        g->resume(guard_effects(*app, db.get()));
      },
      app_param(), state_param<guard::PrivacyGuard>("guard"));
  r.add("line_socket_open", Exec::main, [] { return line::socket_open(); });
  // This build records no build environment's name.
  r.add("build_environment", Exec::main, [] { return nlohmann::json(nullptr); });
}

}  // namespace commands
