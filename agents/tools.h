#pragma once
// Nimbo's agent tools: list the user's agents, read one agent's status,
// stop its job, make an agent and message one. Each blocks its caller on
// the back end through `wait` and answers the model with one text; nothing
// here fails with an error value.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "agents/agent_record.h"
#include "core/oneshot.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace agents {

// Runs the work on a thread of its own and waits for its result, at most
// `max`; none when the time runs out (the thread then finishes on its own,
// owning what it was given) or the work threw.
template <class F>
std::optional<std::invoke_result_t<F&>> wait(F work, std::chrono::milliseconds max = std::chrono::hours(1)) {
  using T = std::invoke_result_t<F&>;
  auto [tx, rx] = oneshot::channel<T>();
  std::thread([work = std::move(work), tx = std::move(tx)]() mutable {
    try {
      tx.send(work());
    } catch (const std::exception&) {
      // The receiver sees the sender leave without a value.
    }
  }).detach();
  return rx.wait_for(max);
}

// The user's agents as the assistant's tools see them: the list fetched
// less than a short while ago for the same session, else a fresh one.
Result<std::vector<Agent>> cached_agents();
// Forgets the list, so the next tool call fetches it (after a change, and
// between tests).
void drop_cached_agents();
// The agent's name as the last fetched list has it; never fetches.
std::optional<std::string> known_agent_name(std::string_view id);

std::string tool_list_agents();
std::string tool_agent_status(std::string_view name);
std::string tool_stop_agent(std::string_view name);
// A success begins with "Made the agent".
std::string tool_make_agent(std::string_view name, std::string_view brief);
// The context (the voice conversation's latest user lines) is not read:
// the consent checks before the call already judged it.
std::string tool_message_agent(const storage::Storage& store, std::string_view name, std::string_view text,
                               bool confirmed_by_user, std::string_view context);

}  // namespace agents
