#pragma once
// The voice conversation's tool runner: each function call of the agent is
// reported started, run, and reported finished on the loop's tool feed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice/live_loop.h"

namespace shell {
class App;
}

namespace agent {

// Runs one call by name with its arguments; the answer is the text the
// agent reads.
using ToolCall = std::function<std::string(const std::string& name, const nlohmann::json& arguments)>;

// Runs the entries in order on the calling thread through `call`.
void run_calls(const std::vector<nlohmann::json>& entries, ToolFeed& events, const ToolCall& call);

// The app's runner: the assistant's shared tools answer through the
// assistant's dispatcher with the voice as caller.
void handle_function_call(shell::App& app, std::vector<nlohmann::json> entries, std::shared_ptr<ToolFeed> events);

}  // namespace agent
