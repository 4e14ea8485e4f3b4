// Post ideas from the user's own record of the last days: loops they
// finished, work they spent real time on, and a call with a summary.
#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "memory/portrait/portrait.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "writing/drafts/drafts.h"
#include "writing/index_names.h"

namespace drafts {
namespace {

constexpr int64_t kWeekMs = 604'800'000;
constexpr int64_t kTwoDaysMs = 172'800'000;

std::optional<std::tm> local(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::string duration(int64_t minutes) {
  if (minutes < 60) return fmt::format("{}m", minutes);
  return fmt::format("{}h {:02}m", minutes / 60, minutes % 60);
}

struct Group {
  std::string name;
  int64_t minutes = 0;
  int64_t latest = 0;
  int64_t longest = -1;
  std::string longest_title;
  std::vector<std::string> lines;
};

}  // namespace

std::string day_word(int64_t time, int64_t now) {
  auto t = local(time), n = local(now);
  if (!t || !n) return "";
  if (t->tm_year == n->tm_year && t->tm_yday == n->tm_yday) return "today";
  std::tm day_before = *n;
  day_before.tm_mday -= 1;
  day_before.tm_hour = 12;
  day_before.tm_isdst = -1;
  if (std::mktime(&day_before) != -1 && t->tm_year == day_before.tm_year && t->tm_yday == day_before.tm_yday)
    return "yesterday";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%b", &*t) == 0) return "";
  return fmt::format("{} {}", t->tm_mday, buf);
}

std::vector<Topic> topics(const storage::Storage& store, int64_t now) {
  std::vector<Topic> out;

  std::vector<storage::Task> done;
  for (auto& t : storage::list_tasks(store))
    if (t.kind == "task" && t.status == "done" && t.completed_at && *t.completed_at >= now - kWeekMs)
      done.push_back(std::move(t));
  std::stable_sort(done.begin(), done.end(),
                   [](const storage::Task& a, const storage::Task& b) { return *a.completed_at > *b.completed_at; });
  for (size_t i = 0; i < done.size() && i < 2; ++i) {
    const std::string day = day_word(*done[i].completed_at, now);
    out.push_back({"You finished: " + clip_text(done[i].description, 90), "Loops \u00b7 done " + day,
                   fmt::format("A task the user finished {}: {}", day, done[i].description)});
  }

  std::vector<storage::Episode> episodes;
  try {
    episodes = storage::episodes_started_between(store, now - kTwoDaysMs, now, 500);
  } catch (const std::exception& e) {
    vlog::info("drafts", "could not read the recent work: {}", e.what());
  }
  std::map<std::string, std::string> project_of;
  if (auto snap = portrait::snapshot(store))
    for (const auto& p : snap->projects)
      // An earlier project keeps a name that a later one includes too.
      project_of.merge(index_names(p.includes, p.name));
  std::vector<Group> groups;
  for (const auto& e : episodes) {
    if (e.activity != "work") continue;
    std::string key = e.subject && !text::trim(*e.subject).empty() ? *e.subject : e.title;
    if (auto it = project_of.find(text::to_lower(key)); it != project_of.end()) key = it->second;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return text::ascii_iequal(x.name, key); });
    if (g == groups.end()) {
      groups.push_back(Group{key});
      g = groups.end() - 1;
    }
    const int64_t minutes = std::max<int64_t>(0, e.ended_at - e.started_at) / 60'000;
    g->minutes += minutes;
    g->latest = std::max(g->latest, e.started_at);
    if (minutes > g->longest) {
      g->longest = minutes;
      g->longest_title = e.title;
    }
    std::string line = e.summary && !text::trim(*e.summary).empty()
                           ? e.title + " -- " + clip_text(*e.summary, 240)
                           : e.title;
    if (g->lines.size() < 6 && std::find(g->lines.begin(), g->lines.end(), line) == g->lines.end())
      g->lines.push_back(std::move(line));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.minutes > b.minutes; });
  size_t made = 0;
  for (const auto& g : groups) {
    if (made >= 2) break;
    if (g.minutes < 30) continue;
    ++made;
    const std::string took = duration(g.minutes);
    const std::string name = text::trim(g.name.substr(0, g.name.find(" (")));
    const bool titled = !text::trim(g.longest_title).empty() && !text::ascii_iequal(g.longest_title, name);
    std::string lines;
    for (size_t i = 0; i < g.lines.size(); ++i) lines += (i ? "\n- " : "") + g.lines[i];
    out.push_back({clip_text(titled ? name + ": " + g.longest_title : name, 90),
                   fmt::format("Your day \u00b7 {}, last {}", took, day_word(g.latest, now)),
                   fmt::format("What the user worked on ({} in the last two days):\n- {}", took, lines)});
  }

  for (const auto& note : storage::list_meeting_notes(store, 10)) {
    if (note.started_at < now - kWeekMs || !note.summary || text::trim(*note.summary).empty()) continue;
    const std::string title = !text::trim(note.display_title).empty() ? note.display_title : note.title.value_or("");
    const std::string day = day_word(note.started_at, now);
    out.push_back({"From the call: " + clip_text(title, 80), "Meetings \u00b7 " + day,
                   fmt::format("Notes from the user's call \"{}\" ({}):\n{}", title, day, clip_text(*note.summary, 900))});
    break;
  }
  if (out.size() > 4) out.resize(4);
  return out;
}

}  // namespace drafts
