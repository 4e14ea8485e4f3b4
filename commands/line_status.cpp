// The line view's commands: status, link and unlink, the cloud copy, the
// line's tasks and logins, and payment cards. Each waits on the back end,
// so they run on the pool kept for such bodies.
#include "commands/line_status.h"

#include "commands/registry.h"
#include "relay/line_cards.h"
#include "relay/line_link.h"
#include "relay/line_status.h"
#include "relay/line_sync.h"
#include "relay/line_tasks.h"
#include "storage/storage.h"

namespace commands {

namespace {

using ordered_json = nlohmann::ordered_json;

Result<ordered_json> status_json(Result<line::LineStatus> status) {
  if (!status) return Unexpected(status.error());
  return line::to_json(*status);
}

// The status after a step that must succeed first.
Result<ordered_json> then_status(shell::App& app, Result<void> done) {
  if (!done) return Unexpected(done.error());
  return status_json(line::fetch_status(app));
}

}  // namespace

void register_line_status(Registry& r) {
  r.add(
      "line_status", Exec::blocking, [](shell::App* app) { return status_json(line::fetch_status(*app)); },
      app_param());
  r.add(
      "line_thread", Exec::pool,
      [](shell::App* app) {
        ordered_json out = ordered_json::array();
        for (const auto& m : line::stored_thread(*app->state_or_fatal<storage::Storage>())) out.push_back(line::to_json(m));
        return out;
      },
      app_param());
  r.add(
      "line_current_task", Exec::pool, [](shell::App* app) { return line::current_task(*app->state_or_fatal<storage::Storage>()); },
      app_param());
  r.add("line_link", Exec::blocking, [](shell::App* app) { return status_json(line::link(*app)); }, app_param());
  r.add("line_unlink", Exec::blocking, [](shell::App* app) { return status_json(line::unlink(*app)); }, app_param());
  r.add(
      "line_sync_now", Exec::blocking, [](shell::App* app) { return then_status(*app, line::sync(*app)); },
      app_param());
  r.add(
      "line_set_cloud", Exec::blocking,
      [](shell::App* app, bool on) { return then_status(*app, line::set_cloud(*app, on)); }, app_param(),
      arg<bool>("on"));
  r.add("line_tasks", Exec::blocking, [] { return line::tasks(); });
  r.add("line_watch", Exec::blocking, [](shell::App* app) { return line::watch(*app); }, app_param());
  r.add(
      "line_stop_task", Exec::blocking, [](shell::App* app) { return status_json(line::stop_task(*app)); },
      app_param());
  r.add(
      "line_sign_out", Exec::blocking,
      [](shell::App* app, std::string site) { return status_json(line::sign_out(*app, site)); }, app_param(),
      arg<std::string>("site"));
  r.add(
      "line_add_card", Exec::blocking,
      [](shell::App* app, std::string name, std::string number, std::string expiry, std::string cvv,
         std::string address, int64_t cap_purchase, int64_t cap_month) {
        return status_json(line::add_card(*app, line::CardForm{std::move(number), std::move(expiry), std::move(cvv),
                                                               std::move(name), std::move(address), cap_purchase,
                                                               cap_month}));
      },
      app_param(), arg<std::string>("name"), arg<std::string>("number"), arg<std::string>("expiry"),
      arg<std::string>("cvv"), arg<std::string>("address"), arg<int64_t>("capPurchase"), arg<int64_t>("capMonth"));
  r.add(
      "line_remove_card", Exec::blocking,
      [](shell::App* app, std::string id) { return status_json(line::remove_card(*app, id)); }, app_param(),
      arg<std::string>("id"));
}

}  // namespace commands
