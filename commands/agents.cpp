// The agent commands: each decodes its arguments, runs one operation of the
// agents client on the blocking pool (they wait on the network) and writes
// the records in the form the pages read.
#include "commands/agents.h"

#include "agents/client.h"
#include "storage/storage.h"

namespace commands {
namespace {

using jsonx::ordered_json;

template <class T>
ordered_json list_json(const std::vector<T>& items) {
  auto out = ordered_json::array();
  for (const auto& item : items) out.push_back(agents::to_json(item));
  return out;
}

Result<ordered_json> turns_reply(const Result<std::vector<agents::AgentTurn>>& turns) {
  if (!turns) return fail(turns.error());
  return list_json(*turns);
}

// An action whose answer the window does not need.
Result<void> act(const std::string& id, std::string_view action, const nlohmann::json& body) {
  TRY(agents::post_action(id, action, body));
  return {};
}

const storage::Storage& store(shell::App* app) { return *app->state_or_fatal<storage::Storage>(); }

}  // namespace

void register_agents(Registry& r) {
  const auto id = arg<std::string>("id");

  // Agents.
  r.add(
      "agent_create", Exec::blocking,
      [](shell::App* app, std::string name, std::string mark, std::string brief, bool may_google, bool may_inbox,
         bool may_card, bool may_memory) -> Result<ordered_json> {
        auto made = agents::create_agent(*app, {std::move(name), std::move(mark), std::move(brief), may_google,
                                                may_inbox, may_card, may_memory});
        if (!made) return fail(made.error());
        return agents::to_json(*made);
      },
      app_param(), arg<std::string>("name"), arg<std::string>("mark"), arg<std::string>("brief"),
      arg<bool>("mayGoogle"), arg<bool>("mayInbox"), arg<bool>("mayCard"), arg<bool>("mayMemory"));
  r.add(
      "agents_list", Exec::blocking,
      [](shell::App* app) -> Result<ordered_json> {
        auto list = agents::fetch_agents(*app);
        if (!list) return fail(list.error());
        return list_json(*list);
      },
      app_param());
  r.add(
      "agent_update", Exec::blocking,
      [](std::string id, std::optional<std::string> name, std::optional<std::string> mark,
         std::optional<std::string> brief, std::optional<bool> may_google, std::optional<bool> may_inbox,
         std::optional<bool> may_card, std::optional<bool> may_memory) -> Result<ordered_json> {
        auto agent = agents::update_agent(
            id, {std::move(name), std::move(mark), std::move(brief), may_google, may_inbox, may_card, may_memory});
        if (!agent) return fail(agent.error());
        return agents::to_json(*agent);
      },
      id, arg<std::optional<std::string>>("name"), arg<std::optional<std::string>>("mark"),
      arg<std::optional<std::string>>("brief"), arg<std::optional<bool>>("mayGoogle"),
      arg<std::optional<bool>>("mayInbox"), arg<std::optional<bool>>("mayCard"),
      arg<std::optional<bool>>("mayMemory"));

  // Status and control.
  r.add(
      "agent_status", Exec::blocking,
      [](std::string id) -> Result<ordered_json> {
        auto status = agents::agent_status(id);
        if (!status) return fail(status.error());
        return agents::to_json(*status);
      },
      id);
  r.add(
      "agent_current_task", Exec::blocking,
      [](shell::App* app, std::string id) {
        return agents::agent_current_task(store(app), id).value_or(nlohmann::json(nullptr));
      },
      app_param(), id);
  r.add("agent_pause", Exec::blocking, [](std::string id) { return act(id, "pause", nlohmann::json::object()); }, id);
  r.add("agent_resume", Exec::blocking, [](std::string id) { return act(id, "resume", nlohmann::json::object()); }, id);
  r.add(
      "agent_stop_job", Exec::blocking,
      [](shell::App* app, std::string id) -> Result<void> {
        TRY(act(id, "stop", nlohmann::json::object()));
        agents::refresh_task(*app, id);
        return {};
      },
      app_param(), id);
  r.add(
      "agent_take_control", Exec::blocking,
      [](std::string id) -> Result<ordered_json> {
        auto answer = agents::post_action(id, "control", nlohmann::json::object());
        if (!answer) return fail(answer.error());
        auto view = agents::live_view(*answer);
        if (!view) return fail("no live view");
        return agents::to_json(*view);
      },
      id);
  r.add(
      "agent_hand_back", Exec::blocking,
      [](std::string id, std::optional<std::string> said) {
        return act(id, "handback", nlohmann::json{{"said", said ? nlohmann::json(*said) : nlohmann::json(nullptr)}});
      },
      id, arg<std::optional<std::string>>("said"));
  r.add(
      "agent_refresh_task", Exec::blocking, [](shell::App* app, std::string id) { agents::refresh_task(*app, id); },
      app_param(), id);
  r.add(
      "agent_watch_url", Exec::blocking,
      [](std::string id) -> Result<ordered_json> {
        auto view = agents::watch_url(id);
        if (!view) return fail(view.error());
        return *view ? agents::to_json(**view) : ordered_json(nullptr);
      },
      id);
  r.add(
      "agent_sign_out", Exec::blocking, [](std::string id, std::string site) { return agents::sign_out_site(id, site); },
      id, arg<std::string>("site"));

  // Conversation.
  r.add(
      "agent_turns", Exec::blocking,
      [](shell::App* app, std::string id) { return list_json(agents::agent_turns(*app, id)); }, app_param(), id);
  r.add(
      "agent_turns_cached", Exec::blocking,
      [](shell::App* app, std::string id) { return list_json(agents::turns_cached(store(app), id)); }, app_param(),
      id);
  r.add(
      "agent_hello", Exec::blocking,
      [](shell::App* app, std::string id) { return turns_reply(agents::agent_hello(*app, id)); }, app_param(), id);
  r.add(
      "agent_send", Exec::blocking,
      [](shell::App* app, std::string id, std::string text) { return turns_reply(agents::agent_send(*app, id, text)); },
      app_param(), id, arg<std::string>("text"));
  r.add(
      "agent_form_submit", Exec::blocking,
      [](shell::App* app, std::string id, std::string form_id, std::string value) {
        return agents::form_submit(*app, id, form_id, value);
      },
      app_param(), id, arg<std::string>("formId"), arg<std::string>("value"));
  r.add(
      "agent_shot", Exec::blocking,
      [](std::string id, std::string task, uint32_t step) -> Result<ordered_json> {
        auto shot = agents::agent_shot(id, task, step);
        if (!shot) return fail(shot.error());
        return *shot ? ordered_json(**shot) : ordered_json(nullptr);
      },
      id, arg<std::string>("task"), arg<uint32_t>("step"));

  // Routines.
  r.add(
      "agent_routines", Exec::blocking,
      [](std::string id) -> Result<ordered_json> {
        auto views = agents::agent_routines(id);
        if (!views) return fail(views.error());
        return agents::routines_json(*views);
      },
      id);
  r.add(
      "agent_routine_set", Exec::blocking,
      [](std::string id, std::string routine_id, bool enabled) { return agents::set_routine(id, routine_id, enabled); },
      id, arg<std::string>("routineId"), arg<bool>("enabled"));
  r.add(
      "agent_routine_delete", Exec::blocking,
      [](std::string id, std::string routine_id) { return agents::delete_routine(id, routine_id); }, id,
      arg<std::string>("routineId"));
}

}  // namespace commands
