#include "commands/line_status.h"

#include "commands/registry.h"
#include "relay/line_status.h"
#include "storage/storage.h"

namespace commands {

namespace {
using ordered_json = nlohmann::ordered_json;
}  // namespace

void register_line_status(Registry& r) {
  // Waits on the back end, so it runs on the pool kept for such bodies.
  r.add(
      "line_status", Exec::blocking,
      [](shell::App* app) -> Result<ordered_json> { return line::to_json(TRY(line::read_status(*app))); },
      app_param());
  r.add(
      "line_thread", Exec::pool,
      [](shell::App* app) {
        ordered_json out = ordered_json::array();
        for (const auto& m : line::thread(*app->state_or_fatal<storage::Storage>())) out.push_back(line::to_json(m));
        return out;
      },
      app_param());
  r.add(
      "line_current_task", Exec::pool, [](shell::App* app) { return line::current_task(*app->state_or_fatal<storage::Storage>()); },
      app_param());
}

}  // namespace commands
