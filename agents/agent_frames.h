#pragma once
// The "agent" frames the back end pushes over the line relay while an agent
// works: new chat turns (sealed, as the turn list sends them) and the
// agent's current job.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}

namespace agents {

// The frame: {"type": "agent", "agent_id": text, "turns": [{id, role, at,
// blob}], "task": the current job or null}; "turns" and "task" may each be
// left out. Turns go into the agent's cached chat ("agent-turns-changed");
// its replies the user is not looking at raise the agent's unread mark
// ("agent-unread") and a notch notice; a task present is kept in
// "agent_task_{id}" ("agent-changed"). Runs inline on the relay's socket
// task and returns at once; a frame that cannot be read is dropped.
void on_frame(shell::App& app, const nlohmann::json& frame);

// The agent whose chat the user has open, if any (set by start-up; unset,
// none is).
void set_viewing_check(std::function<std::optional<std::string>()> viewing);

}  // namespace agents
