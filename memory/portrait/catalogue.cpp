// The subjects of the user's days as the model sees them, the model's
// projects read back and cleaned, and each project measured.
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"
#include "core/text.h"
#include "memory/portrait/portrait.h"

namespace portrait {
namespace {

// The most-minute keys of a tally, ties by name so the choice is stable.
std::vector<std::string> top(const std::map<std::string, int64_t>& tally, size_t n) {
  std::vector<std::pair<std::string, int64_t>> v(tally.begin(), tally.end());
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size() && i < n; ++i) out.push_back(v[i].first);
  return out;
}

}  // namespace

const char* const kGroupingSystem =
    "You group the subjects of one person's days into the real projects and areas of their life. You are given a "
    "list of subjects, each with a token (S1, S2, ...), the time spent and examples of what it was.\n"
    "- Names are often variants of one thing: a product under an old and a new name, its repository, its website, "
    "its admin panel, its launch. Put variants and parts of the same effort in ONE project, named the way the "
    "person would name it.\n"
    "- Running a company or a life has chores: accounts, billing, enrollments, paperwork. Group those as their own "
    "area, named plainly.\n"
    "- Time with or for one person or client is its own project when the subjects say so; name it for the work, not "
    "only the person.\n"
    "- Spare time (videos, films, music, sport) goes into one or a few areas by kind.\n"
    "- A subject belongs to at most one project. Leave out one-offs that fit nothing.\n"
    "- At most 15 projects. Never invent a subject token.\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"projects\": [{\"name\": \"...\", \"includes\": [\"S1\", \"S4\", \"S9\"]}]}";

Catalogue catalogue(std::vector<Ep> episodes) {
  Catalogue cat;
  cat.episodes = std::move(episodes);
  std::vector<Subject> subjects;
  std::map<std::string, size_t> by_key;
  for (size_t i = 0; i < cat.episodes.size(); ++i) {
    const Ep& e = cat.episodes[i];
    std::string key = e.subject && !text::trim(*e.subject).empty() ? text::trim(*e.subject) : text::trim(e.title);
    if (key.empty()) continue;
    auto [it, fresh] = by_key.try_emplace(text::to_lower(key), subjects.size());
    if (fresh) subjects.push_back({key, {}});
    subjects[it->second].episodes.push_back(i);
  }
  auto minutes_of = [&](const Subject& s) {
    int64_t m = 0;
    for (size_t i : s.episodes) m += episode_minutes(cat.episodes[i].started_at, cat.episodes[i].ended_at);
    return m;
  };
  std::vector<std::pair<Subject, int64_t>> ranked;
  for (auto& s : subjects) {
    int64_t m = minutes_of(s);
    ranked.emplace_back(std::move(s), m);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  cat.text = "THE SUBJECTS OF THEIR DAYS (biggest first; time is what Quillet saw):\n";
  for (size_t r = 0; r < ranked.size() && r < 150; ++r) {
    const auto& [s, minutes] = ranked[r];
    std::map<std::string, int64_t> activities, apps;
    std::set<std::string> days;
    int64_t late = 0;
    std::vector<std::string> examples;
    for (size_t i : s.episodes) {
      const Ep& e = cat.episodes[i];
      const int64_t m = episode_minutes(e.started_at, e.ended_at);
      activities[e.activity] += m;
      for (const auto& a : e.apps) apps[a] += m;
      days.insert(day_key(e.started_at));
      if (started_late(e.started_at)) late += m;
      const bool is_name = e.title.size() == s.name.size() && text::ascii_iequal(e.title, s.name);
      if (examples.size() < 2 && !is_name && (examples.empty() || examples.front() != e.title))
        examples.push_back(e.title);
    }
    const std::string token = fmt::format("S{}", r + 1);
    std::string line = fmt::format("  {} [{}] {} -- {} on {} day(s)", token, top(activities, 1).front(), s.name,
                                   duration(minutes), days.size());
    if (late > 0) line += fmt::format(", {} late at night", duration(late));
    if (!examples.empty()) {
      line += fmt::format("; e.g. \"{}\"", examples[0]);
      if (examples.size() > 1) line += fmt::format(", \"{}\"", examples[1]);
    }
    if (auto names = top(apps, 2); !names.empty()) line += fmt::format(" ({})", fmt::join(names, ", "));
    cat.text += line + "\n";
    cat.tokens.emplace(token, s);
  }
  return cat;
}

std::vector<parse_projects::P> read_projects(std::string_view reply) {
  auto j = jsonx::parse_strict(object_part(reply));
  if (!j || !j->is_object()) return {};
  std::vector<parse_projects::P> out;
  auto list = j->find("projects");
  if (list == j->end()) return out;
  if (!list->is_array()) return {};
  for (const auto& p : *list) {
    if (!p.is_object()) return {};
    parse_projects::P project;
    if (auto n = p.find("name"); n != p.end()) {
      if (!n->is_string()) return {};
      project.name = n->get<std::string>();
    }
    if (auto inc = p.find("includes"); inc != p.end()) {
      if (!inc->is_array()) return {};
      for (const auto& i : *inc) {
        if (!i.is_string()) return {};
        project.includes.push_back(i.get<std::string>());
      }
    }
    out.push_back(std::move(project));
  }
  return out;
}

std::vector<CleanProject> clean_projects(const Catalogue& cat, const std::vector<parse_projects::P>& reply) {
  std::vector<CleanProject> out;
  std::set<std::string> claimed;
  for (size_t i = 0; i < reply.size() && i < 15; ++i) {
    CleanProject p{text::first_chars(text::trim(reply[i].name), 60), {}};
    for (const auto& inc : reply[i].includes) {
      std::string t = token_text(inc);
      if (cat.tokens.contains(t) && claimed.insert(t).second) p.tokens.push_back(std::move(t));
    }
    if (!p.name.empty() && !p.tokens.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<CleanProject> parse_projects_reply(const Catalogue& cat, std::string_view reply) {
  return clean_projects(cat, read_projects(reply));
}

std::vector<Project> measure_projects(const Catalogue& cat, const std::vector<CleanProject>& projects,
                                      uint64_t active_days) {
  int64_t total = 0;
  for (const auto& e : cat.episodes) total += episode_minutes(e.started_at, e.ended_at);
  std::vector<Project> out;
  for (const auto& cp : projects) {
    Project p;
    p.name = cp.name;
    std::vector<size_t> positions;
    for (const auto& t : cp.tokens) {
      auto it = cat.tokens.find(t);
      if (it == cat.tokens.end()) continue;
      positions.insert(positions.end(), it->second.episodes.begin(), it->second.episodes.end());
      p.includes.push_back(it->second.name);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.empty()) continue;
    std::map<std::string, int64_t> earliest;
    for (size_t i : positions) {
      const Ep& e = cat.episodes[i];
      const int64_t m = episode_minutes(e.started_at, e.ended_at);
      p.minutes += m;
      const int64_t s = minute_of_day(e.started_at);
      auto [it, fresh] = earliest.try_emplace(day_key(e.started_at), s);
      if (!fresh) it->second = std::min(it->second, s);
      if (started_late(e.started_at)) p.late_minutes += m;
      p.longest_minutes = std::max(p.longest_minutes, m);
    }
    p.pct = percent(p.minutes, total);
    p.days = earliest.size();
    p.of_days = active_days;
    p.day_pct = percent(static_cast<int64_t>(p.days), static_cast<int64_t>(p.of_days));
    std::vector<int64_t> firsts;
    for (const auto& [d, s] : earliest) firsts.push_back(s);
    p.usual_time = clock_of(median(firsts));
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Project& a, const Project& b) { return a.minutes > b.minutes; });
  return out;
}

}  // namespace portrait
