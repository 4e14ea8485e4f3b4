#pragma once
// The app's record of an agent and its cached chat with the user, as the
// agent tools read them, and the handle start-up gives the agents.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/chips.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace agents {

// Set once by start-up; empty before.
void remember_app(shell::App& app);
shell::App* app_handle();
// Forgets the handle, so a test can see the start before it is set.
void forget_app_for_tests();

// One chat turn with an agent.
struct AgentTurn {
  std::string role;  // "user" marks the user's own turns
  std::string text;
  std::string at;  // RFC 3339, as the back end or the echo wrote it
  std::optional<nlohmann::json> card;
  std::string id;
  std::optional<std::vector<Chip>> chips;
  std::optional<nlohmann::json> image;
  std::optional<bool> step;
  std::optional<std::string> mark;
  std::optional<bool> ack;
};

// The agent's cached turns, oldest first, from the setting agent_turns_<id>;
// empty when the setting is missing or is not such a list.
std::vector<AgentTurn> load_turns(const storage::Storage& store, std::string_view agent_id);

// One agent as the agent list holds it, its brief already unsealed.
struct Agent {
  std::string id;
  std::string name;
  std::string state;  // "working", "waiting", "paused", anything else is idle
  std::string brief;
  std::optional<std::string> last_line;
  std::string mark;
  bool may_google = false;
  bool may_inbox = false;
  bool may_card = false;
  bool may_memory = false;
  std::optional<std::string> agent_email;
  std::optional<std::string> last_at;
  std::string created_at;
  std::string updated_at;
};

// "- {name} ({state})", then ": " and the brief's first 140 characters, then
// " Last: " and the last line when it is not blank.
std::string agent_line(const Agent& agent);

// Up to five of the user's own requests to the agent of four words or more,
// newest first, each on one line and cut to 110 characters, no two alike
// ignoring ASCII case. Empty while start-up has not given the handle.
std::vector<std::string> jobs_given(const storage::Storage& store, std::string_view agent_id);

}  // namespace agents
