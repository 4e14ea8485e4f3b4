// The agent list's entries and the blocks of an agent's status report.
#include "agents/reports.h"

#include <cmath>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace agents {
namespace {

constexpr size_t kSteps = 5;
constexpr size_t kResults = 8;
constexpr size_t kChecklist = 40;
constexpr size_t kReports = 2;
constexpr size_t kJobs = 5;
constexpr size_t kReportChars = 2500;
constexpr size_t kWhenBytes = 16;

const json* member(const json& v, const char* key, json::value_t type) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end()) return nullptr;
  if (type == json::value_t::array && !it->is_array()) return nullptr;
  if (type == json::value_t::boolean && !it->is_boolean()) return nullptr;
  return &*it;
}
using jsonx::string_member;

// A JSON number that is a whole number within a signed 64-bit integer.
std::optional<int64_t> whole_number(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 itself does not fit; every double below it that is whole does.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

const json& array_or_empty(const json& v) {
  static const json empty = json::array();
  return v.is_array() ? v : empty;
}

// The first `limit` elements looked at, from the newest backwards.
template <class Line>
std::vector<std::string> newest_first(const json& array, size_t limit, Line line) {
  const json& a = array_or_empty(array);
  std::vector<std::string> out;
  for (size_t looked = 0; looked < limit && looked < a.size(); ++looked)
    if (auto l = line(a[a.size() - 1 - looked])) out.push_back(std::move(*l));
  return out;
}
// The first `limit` elements looked at, from the first forwards; `line`
// also gets the element's position from 1.
template <class Line>
std::vector<std::string> oldest_first(const json& array, size_t limit, Line line) {
  const json& a = array_or_empty(array);
  std::vector<std::string> out;
  for (size_t i = 0; i < limit && i < a.size(); ++i)
    if (auto l = line(a[i], i + 1)) out.push_back(std::move(*l));
  return out;
}

}  // namespace

std::optional<std::string> checklist_item(const json& item) {
  auto name = string_member(item, "name");
  auto state = string_member(item, "state");
  if (!name || !state) return std::nullopt;
  auto note = string_member(item, "note");
  if (note && !note->empty()) return fmt::format("- {}: {} ({})", *name, *state, *note);
  return fmt::format("- {}: {}", *name, *state);
}

std::optional<std::string> trace_step(const json& step) {
  if (!step.is_object()) return std::nullopt;
  auto n_it = step.find("n");
  if (n_it == step.end()) return std::nullopt;
  auto n = whole_number(*n_it);
  const json* did = member(step, "did", json::value_t::array);
  if (!n || *n < 0 || !did) return std::nullopt;  // steps count from 0
  std::string done;
  bool first = true;
  for (const auto& d : *did) {
    if (!d.is_string()) continue;
    done += (first ? "" : " + ") + d.get<std::string>();
    first = false;
  }
  const json* changed = member(step, "changed", json::value_t::boolean);
  const std::string_view effect = !changed ? "-" : changed->get<bool>() ? "changed the page" : "CHANGED NOTHING";
  return fmt::format("step {}: {} => {}", *n, done, effect);
}

std::optional<std::string> report_card(const AgentTurn& turn) {
  if (!turn.card) return std::nullopt;
  auto title = string_member(*turn.card, "title");
  auto body = string_member(*turn.card, "text");
  if (!title || !body) return std::nullopt;
  std::string when = turn.at;
  // Cut only where byte 16 starts a character.
  if (when.size() > kWhenBytes && (static_cast<unsigned char>(when[kWhenBytes]) & 0xC0) != 0x80)
    when.resize(kWhenBytes);
  for (char& c : when)
    if (c == 'T') c = ' ';
  return fmt::format("[{}] {}\n{}", when, *title, text::first_chars(text::sanitize_utf8(*body), kReportChars));
}

std::vector<std::string> recent_steps(const json& steps) {
  return newest_first(steps, kSteps, [](const json& s) { return string_member(s, "what"); });
}

std::vector<std::string> result_lines(const json& results) {
  return newest_first(results, kResults, [](const json& r) -> std::optional<std::string> {
    if (!r.is_string()) return std::nullopt;
    return "- " + r.get<std::string>();
  });
}

std::vector<std::string> checklist_lines(const json& items) {
  return oldest_first(items, kChecklist, [](const json& item, size_t) { return checklist_item(item); });
}

ChecklistCounts checklist_counts(const json& items) {
  ChecklistCounts c;
  for (const auto& item : array_or_empty(items)) {
    auto state = string_member(item, "state");
    if (!state) continue;
    if (*state == "done") ++c.done;
    else if (*state == "blocked") ++c.blocked;
    else if (*state == "doing") ++c.doing;
    else if (*state == "todo") ++c.todo;
  }
  return c;
}

std::vector<std::string> trace_lines(const json& trace) {
  return oldest_first(trace, SIZE_MAX, [](const json& step, size_t) { return trace_step(step); });
}

std::vector<std::string> queue_lines(const json& queue) {
  std::vector<std::string> out;
  const json& a = array_or_empty(queue);
  for (size_t i = 0; i < a.size(); ++i)
    if (auto goal = string_member(a[i], "goal")) out.push_back(fmt::format("{}. {}", i + 1, *goal));
  return out;
}

std::vector<std::string> report_lines(const std::vector<AgentTurn>& turns) {
  std::vector<std::string> out;
  size_t cards = 0;
  for (auto it = turns.rbegin(); it != turns.rend() && cards < kReports; ++it) {
    if (!it->card || string_member(*it->card, "kind") != "report") continue;
    ++cards;
    if (auto block = report_card(*it)) out.push_back(std::move(*block));
  }
  return out;
}

std::vector<std::string> recent_jobs(const json& tasks) {
  return oldest_first(tasks, kJobs, [](const json& t, size_t) -> std::optional<std::string> {
    auto title = string_member(t, "title");
    auto state = string_member(t, "state");
    if (!title || !state) return std::nullopt;
    return fmt::format("{} ({})", *title, *state);
  });
}

std::string agent_entry(const storage::Storage& store, const Agent& agent) {
  std::string line = agent_line(agent);
  const auto jobs = jobs_given(store, agent.id);
  if (jobs.empty()) return line;
  std::string joined;
  for (const auto& j : jobs) joined += (joined.empty() ? "" : " | ") + j;
  return fmt::format("{}\n  Jobs it has been given, newest first: {}", line, joined);
}

}  // namespace agents
