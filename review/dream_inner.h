#pragma once
// What the overnight review's own files share and nothing else reads: the
// pass flag, the progress, and the agents calls behind their seam.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "review/dream.h"

namespace dream::detail {

std::atomic<bool>& running_flag();
void change_progress(const std::function<void(std::optional<Progress>&)>& change);

Result<std::vector<agents::Agent>> fetch(shell::App& app);
Result<agents::Agent> create(shell::App& app, const agents::NewAgent& agent);
Result<void> send(shell::App& app, const std::string& agent_id, const std::string& text);
// Empties the busy agents (a pass starts).
void clear_busy();

// The judge asked once; its reply, or the call's error.
Result<std::string> ask_judge(std::string_view input);
Result<std::string> ask_precheck(std::string_view system, std::string_view user);

}  // namespace dream::detail
