// The agent status line formats.
#include "voice/agent_lines.h"

#include <fmt/format.h>

#include "core/text.h"

namespace agent {

using json = nlohmann::json;

namespace {
std::optional<std::string> string_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

std::optional<std::string> agent_state_line(const json& entry) {
  auto name = string_member(entry, "name"), state = string_member(entry, "state");
  if (!name || !state) return std::nullopt;
  auto note = string_member(entry, "note");
  if (note && !note->empty()) return fmt::format("- {}: {} ({})", *name, *state, *note);
  return fmt::format("- {}: {}", *name, *state);
}

std::optional<std::string> step_line(const json& step) {
  if (!step.is_object()) return std::nullopt;
  auto n = step.find("n");
  auto did = step.find("did");
  if (n == step.end() || !n->is_number_integer() || did == step.end() || !did->is_array()) return std::nullopt;
  if (n->is_number_unsigned() ? false : n->get<int64_t>() < 0) return std::nullopt;
  std::string actions;
  for (const auto& a : *did)
    if (a.is_string()) actions += (actions.empty() ? "" : " + ") + a.get<std::string>();
  std::string outcome = "-";
  if (auto c = step.find("changed"); c != step.end() && c->is_boolean())
    outcome = c->get<bool>() ? "changed the page" : "CHANGED NOTHING";
  return fmt::format("step {}: {} => {}", n->dump(), actions, outcome);
}

std::optional<std::string> timeline_entry(std::string_view stamp, const std::optional<json>& payload) {
  if (!payload) return std::nullopt;
  auto title = string_member(*payload, "title"), body = string_member(*payload, "text");
  if (!title || !body) return std::nullopt;
  std::string time(stamp.substr(0, std::min<size_t>(stamp.size(), 16)));
  std::ranges::replace(time, 'T', ' ');
  return fmt::format("[{}] {}\n{}", time, *title, text::first_chars(*body, 2500));
}

}  // namespace agent
