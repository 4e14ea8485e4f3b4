// The agent record, its cached turns and the requests the user gave it.
#include "agents/agent_record.h"

#include <algorithm>
#include <atomic>
#include <ranges>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "storage/storage.h"

namespace agents {
namespace {

std::atomic<shell::App*> g_app{nullptr};

constexpr size_t kJobs = 5;
constexpr size_t kJobWords = 4;
constexpr size_t kJobChars = 110;
constexpr size_t kBriefChars = 140;

// The cache is ours: only role and text are required, so turns cached
// before they carried an id or a time still read.
std::optional<AgentTurn> cached_turn(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto role = jsonx::string_member(v, "role");
  auto words = jsonx::string_member(v, "text");
  if (!role || !words) return std::nullopt;
  AgentTurn turn{*role, *words, jsonx::string_member(v, "at").value_or(""), std::nullopt};
  turn.id = jsonx::string_member(v, "id").value_or("");
  if (auto it = v.find("card"); it != v.end() && !it->is_null()) turn.card = *it;
  if (auto it = v.find("image"); it != v.end() && !it->is_null()) turn.image = *it;
  turn.chips = turn_chips(v);
  if (auto it = v.find("step"); it != v.end() && it->is_boolean()) turn.step = it->get<bool>();
  if (auto it = v.find("ack"); it != v.end() && it->is_boolean()) turn.ack = it->get<bool>();
  turn.mark = jsonx::string_member(v, "mark");
  return turn;
}

}  // namespace

void remember_app(shell::App& app) {
  shell::App* expected = nullptr;
  g_app.compare_exchange_strong(expected, &app);
}
shell::App* app_handle() { return g_app.load(); }
void forget_app_for_tests() { g_app.store(nullptr); }

std::vector<AgentTurn> load_turns(const storage::Storage& store, std::string_view agent_id) {
  auto saved = store.get_string_setting(fmt::format("agent_turns_{}", agent_id));
  if (!saved) return {};
  auto parsed = jsonx::parse_strict(*saved);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<AgentTurn> turns;
  for (const auto& v : *parsed) {
    auto turn = cached_turn(v);
    if (!turn) return {};
    turns.push_back(std::move(*turn));
  }
  return turns;
}

std::string agent_line(const Agent& agent) {
  const std::string_view state = agent.state == "working"   ? "working"
                                 : agent.state == "waiting" ? "waiting for the user"
                                 : agent.state == "paused"  ? "paused"
                                                            : "idle";
  std::string line = fmt::format("- {} ({})", agent.name, state);
  if (!agent.brief.empty()) line += ": " + text::first_chars(agent.brief, kBriefChars);
  if (agent.last_line && !text::trim(*agent.last_line).empty()) line += " Last: " + *agent.last_line;
  return line;
}

std::vector<std::string> jobs_given(const storage::Storage& store, std::string_view agent_id) {
  if (!app_handle()) return {};
  std::vector<std::string> jobs;
  const auto turns = load_turns(store, agent_id);
  // Reverse iterators, not a reversed view: the fuzz build's clang cannot
  // form a view over these turns.
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    const auto& turn = *it;
    if (jobs.size() == kJobs) break;
    if (turn.role != "user") continue;
    const auto words = text::split_white(turn.text);
    if (words.size() < kJobWords) continue;
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    std::string job = text::first_chars(joined, kJobChars);
    if (std::ranges::any_of(jobs, [&](const std::string& j) { return text::ascii_iequal(j, job); })) continue;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace agents
