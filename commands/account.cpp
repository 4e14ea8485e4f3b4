// The window commands of signing in to the maker's back end and of
// updates.
#include "commands/account.h"

#include "commands/shell_hooks.h"
#include "commands/updater/updater.h"
#include "storage/storage.h"

namespace commands {

void register_account(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  r.add(
      "sign_in_with_google", Exec::blocking,
      [](shell::App* app, Db db) -> Result<jsonx::ordered_json> { return shell_hooks().sign_in_with_google(*app, db); },
      app_param(), state_param<storage::Storage>("storage"));

  using UpdatesPtr = std::shared_ptr<updater::Updates>;
  r.add(
      "check_for_updates", Exec::main,
      [](shell::App* app, UpdatesPtr, std::optional<bool> if_stale) {
        return updater::to_json(updater::check_for_updates(*app, if_stale.value_or(false)));
      },
      app_param(), state_param<updater::Updates>("updates"), arg<std::optional<bool>>("ifStale"));
  r.add(
      "update_status", Exec::main, [](UpdatesPtr u) { return updater::to_json(updater::snapshot(*u)); },
      state_param<updater::Updates>("updates"));
  r.add(
      "restart_to_update", Exec::main,
      [](shell::App* app, UpdatesPtr) {
        updater::restart_to_update(*app);
        return json(nullptr);
      },
      app_param(), state_param<updater::Updates>("updates"));
}

}  // namespace commands
