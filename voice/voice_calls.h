#pragma once
// The voice conversation's tool runner: each function call of the agent is
// checked for consent where it changes something, reported started, run by
// name and reported finished on the loop's tool feed, with the one-word
// activity note the windows show meanwhile.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice/conversation_memory.h"
#include "voice/live_loop.h"
#include "voice/voice_check.h"

namespace shell {
class App;
}

namespace agent {

// ---- Records the conversation loop reads ----

struct LastToolResult {
  std::string name;
  std::string text;  // the first 300 characters
};
extern Slot<LastToolResult> LAST_TOOL_RESULT;
struct AgentMade {
  std::string name;
  int64_t at_ns = 0;  // monotonic
};
extern Slot<AgentMade> LAST_AGENT_MADE;

// ---- Look mode, which sits above the voice agent ----

// What the screen tools read and do of look mode; start-up sets them.
// Unset, nothing is circled, held or drawn.
struct LookHooks {
  std::function<bool()> area_circled;
  std::function<bool()> hotkey_held;
  // Has the held question answered when the key is let go.
  std::function<void()> answer_on_release;
  std::function<std::optional<std::string>()> explanation_note;
  std::function<std::string(shell::App& app, std::string_view question)> answer_look;
  std::function<std::string(shell::App& app, std::string_view question)> show_how_it_works;
  // Leaves look mode, which takes its drawing down.
  std::function<void(shell::App& app)> leave;
  // True while look mode is at work (an answer being prepared, the circled
  // area being photographed, an explanation worker running): the
  // conversation is busy then, not idle.
  std::function<bool()> busy;
};
void set_look_hooks(LookHooks hooks);
LookHooks look_hooks();

// ---- The runner ----

// The note the windows show while the tool runs.
std::string_view activity_word(std::string_view name, const nlohmann::json& arguments);

// The action put to the consent check before the tool runs, or none when
// the tool needs no check or this call is exempt.
std::optional<std::string> consent_action(std::string_view name, const nlohmann::json& arguments, int64_t mono_ns);

// Whether the user's talk asks for the action; a check that cannot be had
// lets it go ahead, only a reply that is not an explicit yes refuses.
bool action_allowed(std::string_view action);

// Runs one tool by name; never fails, every problem is a sentence.
std::string resolve_tool(shell::App& app, const std::string& name, const nlohmann::json& arguments);
// A voice user sees no card, so the card this call proposed (`card_id`) is
// settled at once: put to the voice check and withdrawn with its question,
// withdrawn when the check cannot be made, withdrawn with a question when it
// would e-mail guests and the user has not yet said yes to it, or carried
// out. Any other answer comes back unchanged. `conversation` defaults to the
// session's last ten turns; `model` to the voice check's own model call.
std::string settle_proposal(const storage::Storage& store, std::string_view name, const nlohmann::json& arguments,
                            std::string answer, const std::optional<std::string>& card_id,
                            const CheckModel& model = {}, std::optional<std::string> conversation = std::nullopt);

// Runs the entries in list order on the calling thread; a failed send
// (the conversation ended) is ignored.
void handle_function_call(shell::App& app, std::vector<nlohmann::json> entries, std::shared_ptr<ToolFeed> events);

}  // namespace agent
