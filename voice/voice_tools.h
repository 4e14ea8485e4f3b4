#pragma once
// The voice conversation's own tools, grouped as the runner routes them:
// loops, the screen, typing into other apps, writing, and memory, mail,
// notes and agents. Each group answers for its names only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "voice/work_threads.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace agent {

struct ToolContext {
  shell::App& app;
  const storage::Storage& store;
  int64_t now_ms = 0;  // wall clock
};

// None when the name is not one of the group's.
std::optional<std::string> loop_tool(const ToolContext& ctx, std::string_view name, const nlohmann::json& args);
std::optional<std::string> screen_tool(const ToolContext& ctx, std::string_view name, const nlohmann::json& args);
std::optional<std::string> typing_tool(const ToolContext& ctx, std::string_view name, const nlohmann::json& args);
std::optional<std::string> writing_tool(const ToolContext& ctx, std::string_view name, const nlohmann::json& args);
std::optional<std::string> memory_tool(const ToolContext& ctx, std::string_view name, const nlohmann::json& args);

// Where the writing tools start their long work; tests catch what each is
// given. Unset members start the voice's own threads.
struct WorkStarts {
  std::function<void(WorkHands, std::string request, std::string task, std::optional<PieceTarget>,
                     std::optional<InFlight>)>
      write_piece;
  std::function<void(WorkHands, std::string task, std::string request, std::optional<InFlight>)> help_me_with;
  std::function<void(WorkHands, PostAsk, std::optional<InFlight>)> draft_x_post;
};
void set_work_starts(WorkStarts starts);

// Look mode takes the question while an area is circled or its key is
// held: the sentence for the model, else none.
std::optional<std::string> look_redirect(std::string_view tool);

// The answer of a tool that needs the vector index before it is open.
inline constexpr std::string_view kStillLoading = "Memory is still loading; try again in a moment.";

// The app of the box the last screen reading found, while that reading is
// fresh (10 minutes).
std::optional<std::string> box_app(int64_t now_ms);

// The answer of a tool the voice cannot run in this build.
std::string not_by_voice(std::string_view name);

}  // namespace agent
