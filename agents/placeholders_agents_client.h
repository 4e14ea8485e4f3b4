#pragma once
// The agents back end's listing, making and messaging, until the agents
// client arrives.
#include <cstddef>
#include <string>
#include <vector>

#include "agents/agent_record.h"
#include "core/result.h"

namespace shell {
class App;
}

namespace agents {

// What a new agent is made with.
struct NewAgent {
  std::string name;
  std::string mark;  // its colour
  std::string brief;
  bool may_google = false;
  bool may_inbox = false;
  bool may_card = false;
  bool may_memory = false;
};

// placeholder: the user's agents; fails "Sign in first." until the client arrives.
Result<std::vector<Agent>> fetch_agents(shell::App& app);
// placeholder: makes an agent; fails "Sign in first.".
Result<Agent> create_agent(shell::App& app, const NewAgent& agent);
// placeholder: sends the user's message to an agent; fails "Sign in first.".
Result<void> send_message(shell::App& app, const std::string& agent_id, const std::string& text);
// placeholder: the colour at index mod 8 of the agents' palette.
std::string tint_for(size_t index);

}  // namespace agents
