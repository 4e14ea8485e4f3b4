// Selection rules and prompt-line layouts shared with other subsystems.
#include "jobs/line_helpers.h"

#include <array>

#include "core/text.h"
#include "loops/next_step.h"
#include "storage/people/people.h"

namespace next_step {

std::string_view action_kind_description(std::string_view kind) {
  const auto line = next_step::kind_line(kind);
  return line.empty() ? next_step::kind_line("research") : line;
}

std::vector<std::string> action_kinds_text(const std::set<std::string>& allowed) {
  std::vector<std::string> out;
  for (const auto& row : next_step::kind_rows())
    if (allowed.contains(std::string(row.kind))) out.emplace_back(row.line);
  return out;
}
}  // namespace next_step

namespace profile {
std::vector<std::string> people_lines(const std::vector<PersonFacts>& people) {
  std::vector<std::string> out;
  for (const auto& p : people) {
    auto fact = std::ranges::find_if(p.facts, [](const auto& f) {
      return f.second == "confirmed" || f.second == "user_confirmed";
    });
    if (fact == p.facts.end()) continue;
    std::string line = "  - " + p.name + " -- their " + fact->first;
    if (p.further && !p.further->empty()) line += "; " + *p.further;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> exchange_lines(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& [question, answer] : pairs) {
    const size_t keep = question.starts_with("(nothing; Nimbo wrote this first") ? 1500 : 300;
    out.push_back("- You asked: " + question + "\n  Nimbo said: " + text::first_chars(answer, keep));
  }
  return out;
}
}  // namespace profile

namespace vocab {
std::vector<std::string> own_lines(const std::vector<std::pair<int64_t, std::string>>& transcripts, int64_t cutoff) {
  std::vector<std::string> out;
  for (const auto& [at, transcript] : transcripts) {
    if (at < cutoff) continue;
    std::string_view rest = transcript;
    while (true) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("You: ")) out.emplace_back(line.substr(5));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return out;
}
}  // namespace vocab

namespace your_voice {
std::vector<LearnedRule> learned_rules(const nlohmann::json& entries, size_t max) {
  std::vector<LearnedRule> out;
  if (!entries.is_array()) return out;
  for (const auto& e : entries) {
    if (out.size() >= max) break;
    if (!e.is_object()) continue;
    auto rule = e.find("rule");
    if (rule == e.end() || !rule->is_string()) continue;
    std::string r = text::trim(rule->get<std::string>());
    if (r.empty()) continue;
    LearnedRule lr{std::move(r), std::nullopt, std::nullopt};
    if (auto scope = e.find("scope"); scope != e.end() && scope->is_string()) {
      lr.scope = scope->get<std::string>();
    } else if (auto app = e.find("app"); app != e.end() && app->is_string()) {
      lr.app = app->get<std::string>();
    }
    out.push_back(std::move(lr));
  }
  return out;
}
}  // namespace your_voice
