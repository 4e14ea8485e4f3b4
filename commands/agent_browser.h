#pragma once
// The agents' browser as the windows reach it: which agent chat is open
// (and its unread mark cleared), the live view's input and end, and the
// accounts and sites signed in there. This build runs no agents' browser,
// so the live view has no tab to reach and nothing is signed in.
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace commands {

class Registry;

// The agent whose chat a window shows; none when no chat is open.
std::optional<std::string> agent_viewing_now();
// Remembers it, clears its mark "agent_event_unread_{id}" and emits
// "agent-unread" with the id (null for none).
void mark_agent_viewing(shell::App& app, std::optional<std::string> id);

void register_agent_browser(Registry& r);

}  // namespace commands
