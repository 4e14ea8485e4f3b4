#pragma once
// The lines the agent tools put into their answers for the model: one
// agent's entry in the agent list, and the blocks of an agent's status
// report, built from data already fetched. None of them fails; a member of
// the wrong JSON type counts as missing.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_record.h"

namespace agents {

using json = nlohmann::json;

// "- {name}: {state} ({note})", without the note when it is empty.
std::optional<std::string> checklist_item(const json& item);
// "step {n}: {did joined with " + "} => {changed}".
std::optional<std::string> trace_step(const json& step);
// "[{when}] {title}\n{text}" of a turn whose card is present.
std::optional<std::string> report_card(const AgentTurn& turn);

// The current job's last five steps, newest first.
std::vector<std::string> recent_steps(const json& steps);
// The current job's last eight results, newest first, "- {result}".
std::vector<std::string> result_lines(const json& results);
// The first 40 checklist items.
std::vector<std::string> checklist_lines(const json& items);
// Over every checklist item, not only the first 40.
struct ChecklistCounts {
  size_t done = 0, blocked = 0, doing = 0, todo = 0;
};
ChecklistCounts checklist_counts(const json& items);
// The last job's steps, oldest first, every one.
std::vector<std::string> trace_lines(const json& trace);
// "{position}. {goal}" for every queued job.
std::vector<std::string> queue_lines(const json& queue);
// The blocks of the two newest report cards, newest first.
std::vector<std::string> report_lines(const std::vector<AgentTurn>& turns);
// The first five jobs, "{title} ({state})".
std::vector<std::string> recent_jobs(const json& tasks);

// The agent's line, with a second line of the jobs it was given when any.
std::string agent_entry(const storage::Storage& store, const Agent& agent);

}  // namespace agents
