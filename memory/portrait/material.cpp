// What the trait-reasoning model is given: the measured portrait, the
// projects, people, what the user told Nimbo, their loops and recent words,
// their procedures and the traits already held, each citable item behind a
// token.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "memory/portrait/portrait.h"
#include "storage/instructions/instructions.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/procedures/procedures.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "storage/traits/traits.h"

namespace portrait {
namespace {

// Padding counts characters, not display width or bytes.
std::string right(std::string_view s, size_t width) {
  const size_t n = text::char_count(s);
  return std::string(n < width ? width - n : 0, ' ') + std::string(s);
}
std::string left(std::string_view s, size_t width) {
  const size_t n = text::char_count(s);
  return std::string(s) + std::string(n < width ? width - n : 0, ' ');
}

std::string number_text(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<int64_t>(v));
  return fmt::format("{}", v);
}

std::string share_lines(const std::vector<Share>& list) {
  std::string out;
  for (const auto& s : list)
    out += fmt::format("  {}%  {}  on {} day(s)  {}\n", right(std::to_string(s.pct), 3), right(duration(s.minutes), 8),
                       right(std::to_string(s.days), 2), s.name);
  return out;
}

std::string habit_lines(const std::vector<Habit>& list) {
  if (list.empty()) return "  nothing\n";
  std::string out;
  for (const auto& h : list)
    out += fmt::format("  {}%  {}/{} days  {} {} (first around {})\n", right(std::to_string(h.pct), 3),
                       right(std::to_string(h.days), 2), h.of_days, left(h.kind, 8), h.what, h.usual_time);
  return out;
}

std::string bar(int64_t minutes, int64_t top) {
  int64_t n = std::max<int64_t>(1, static_cast<int64_t>(static_cast<__int128>(minutes) * 30 / top));
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += "\u2588";
  return left(out, 30);
}

std::string measured_block(const Measured& m) {
  const Rhythm& r = m.rhythm;
  std::string out = fmt::format(
      "MEASURED FROM WHAT QUILLET READS ({} active days over {} days; {} observed, about {} a day)\n", m.active_days,
      m.span_days, duration(m.minutes), duration(r.minutes_per_day));
  out += "\nTHE SHAPE OF A DAY\n";
  out += fmt::format("  usually starts {}, usually ends {}; most time between {}\n", r.usual_start, r.usual_end, r.peak);
  out += fmt::format("  weekdays: {} day(s), ~{} a day \u00b7 weekends: {} day(s), ~{} a day\n", r.weekday_days,
                     duration(r.weekday_minutes_per_day), r.weekend_days, duration(r.weekend_minutes_per_day));
  out += "  by hour (all days summed):\n";
  int64_t top = 0;
  for (auto v : r.by_hour) top = std::max(top, v);
  if (top == 0) top = 1;
  for (int k = 0; k < 24; ++k) {
    const int hour = (k + 4) % 24;
    const int64_t v = hour < static_cast<int>(r.by_hour.size()) ? r.by_hour[hour] : 0;
    if (v <= 0) continue;
    out += fmt::format("    {:02}:00 {} {}\n", hour, bar(v, top), duration(v));
  }
  const Focus& f = m.focus;
  out += "\nFOCUS\n";
  out += fmt::format("  {} stretches; median {}, a quarter last over {}; attention moves {} times an hour\n",
                     f.stretches, duration(f.median_minutes), duration(f.p75_minutes),
                     number_text(f.switches_per_hour));
  out += "  longest:\n";
  for (const auto& s : f.longest) out += fmt::format("    {} -- {} ({})\n", duration(s.minutes), s.title, s.day);
  if (!m.by_activity.empty()) out += "\nWHERE THE TIME GOES, BY KIND\n" + share_lines(m.by_activity);
  if (!m.by_app.empty()) out += "\nBY APP\n" + share_lines(m.by_app);
  if (m.active_days >= 5) {
    out += "\nNEVER MISSES (80% of days or more)\n" + habit_lines(m.never_misses);
    out += "\nMOST DAYS (60\u201380%)\n" + habit_lines(m.most_days);
  } else {
    out += fmt::format("\nNEVER MISSES\n  not enough days yet ({} of {})\n", m.active_days, 5);
  }
  if (!m.late_night.empty()) out += "\nLATE AT NIGHT (started 23:00\u201304:00)\n" + share_lines(m.late_night);
  return out;
}

void item(std::string& out, Material& mat, const std::string& token, const std::string& text) {
  out += fmt::format("  {} {}\n", token, text);
  mat.evidence[token] = text;
}

template <class F>
auto or_empty(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const storage::StorageError&) {
    return {};
  }
}

}  // namespace

Material material(const storage::Storage& store, const Measured& measured, const std::vector<Project>& projects,
                  int64_t now) {
  Material mat;
  std::string block = measured_block(measured);
  static constexpr std::pair<const char*, const char*> kHeadings[] = {
      {"M1", "THE SHAPE OF A DAY"},
      {"M2", "FOCUS"},
      {"M3", "WHERE THE TIME GOES, BY KIND"},
      {"M4", "BY APP"},
      {"M5", "NEVER MISSES (80% of days or more)"},
      {"M6", "MOST DAYS (60\u201380%)"},
      {"M7", "LATE AT NIGHT (started 23:00\u201304:00)"}};
  for (const auto& [token, heading] : kHeadings) {
    const std::string line = fmt::format("\n{}\n", heading);
    const size_t at = block.find(line);
    if (at == std::string::npos) continue;
    block.replace(at, line.size(), fmt::format("\n{} {}\n", token, heading));
    mat.evidence[token] = "Measured: " + text::to_lower(heading);
  }
  std::string& out = mat.text;
  out = block;

  if (!projects.empty()) {
    out += "\nPROJECTS AND AREAS (merged from the subjects above; every number counted):\n";
    for (size_t i = 0; i < projects.size(); ++i) {
      const Project& p = projects[i];
      const char* frequency = p.day_pct >= 80 ? "; never misses it" : p.day_pct >= 60 ? "; most days" : "";
      const std::string token = fmt::format("PR{}", i + 1);
      const std::string text = fmt::format(
          "{} -- {} ({}% of observed time), on {} of {} active days ({}%){}, usually first around {}, {} late at "
          "night, longest sitting {}",
          p.name, duration(p.minutes), p.pct, p.days, p.of_days, p.day_pct, frequency, p.usual_time,
          duration(p.late_minutes), duration(p.longest_minutes));
      out += fmt::format("  {} {}; includes: {}\n", token, text, clip(fmt::format("{}", fmt::join(p.includes, ", ")), 200));
      mat.evidence[token] = text;
    }
  }

  if (!measured.people.empty()) {
    out += "\nWHO THEY WRITE TO (direct chats; reply time is during live back-and-forth, not how long someone "
           "waited):\n";
    for (size_t i = 0; i < measured.people.size(); ++i) {
      const Pace& p = measured.people[i];
      std::string text = fmt::format("{} ({}): {} messages sent", p.name, p.app, p.sent);
      if (p.median_reply_minutes) text += fmt::format(", replies in about {}", duration(*p.median_reply_minutes));
      item(out, mat, fmt::format("N{}", i + 1), text);
    }
  }

  std::vector<storage::Instruction> told;
  for (const char* kind : {"about_me", "emphasize", "ignore"}) {
    auto some = or_empty([&] { return storage::list_instructions(store, kind); });
    told.insert(told.end(), some.begin(), some.end());
  }
  if (!told.empty()) {
    out += "\nWHAT THEY TOLD NIMBO ABOUT THEMSELVES:\n";
    size_t n = 0;
    for (auto it = told.rbegin(); it != told.rend() && n < 30; ++it, ++n)
      item(out, mat, fmt::format("I{}", n + 1),
           fmt::format("They said ({}): {}", storage::day_label(it->created_at), clip(it->text, 200)));
  }

  auto tasks = or_empty([&] { return storage::list_tasks(store); });
  std::vector<const storage::Task*> open;
  for (const auto& t : tasks)
    if (t.status == "open" && open.size() < 25) open.push_back(&t);
  if (!open.empty()) {
    out += "\nTHEIR OPEN LOOPS (what they mean to do):\n";
    for (size_t i = 0; i < open.size(); ++i)
      item(out, mat, fmt::format("L{}", i + 1),
           fmt::format("Open since {}: {}", storage::day_label(open[i]->created_at), clip(open[i]->description, 140)));
  }

  auto turns = storage::user_turns_since(store, now);
  if (!turns.empty()) {
    out += "\nWHAT THEY SAID TO NIMBO LATELY (look for stated priorities and plans):\n";
    for (size_t i = 0; i < turns.size(); ++i)
      item(out, mat, fmt::format("Q{}", i + 1),
           fmt::format("They said to Nimbo ({}): {}", storage::day_label(turns[i].second), clip(turns[i].first, 180)));
  }

  std::vector<std::string> ways;
  for (const auto& p : storage::active_procedures(store)) {
    if (p.confidence == "tentative") continue;
    if (ways.size() >= 12) break;
    std::string line = fmt::format("  - [{}] {}", p.kind, p.title);
    if (!p.trigger.empty()) line += fmt::format(" ({})", p.trigger);
    ways.push_back(std::move(line));
  }
  if (!ways.empty())
    out += "\nHOW THEY LIKE THINGS DONE (procedural memory, for context; do not repeat these as traits):\n" +
           fmt::format("{}", fmt::join(ways, "\n")) + "\n";

  const auto traits = storage::list_traits(store);
  out += "\nTRAITS NIMBO ALREADY HOLDS:\n";
  size_t held = 0;
  for (const auto& t : traits) {
    if (t.status != "active") continue;
    const std::string token = fmt::format("T{}", ++held);
    mat.traits[token] = t.id;
    out += fmt::format("  {} [{}; {}{}] {}{}\n", token, t.kind, t.strength,
                       t.confidence == "user_confirmed" ? "; they confirmed it" : "", t.statement,
                       t.detail.empty() ? "" : " -- " + t.detail);
  }
  if (held == 0) out += "  (none yet)\n";

  std::vector<const storage::TraitRow*> rejected;
  for (const auto& t : traits)
    if (t.status == "rejected" && rejected.size() < 40) rejected.push_back(&t);
  if (!rejected.empty()) {
    out += "\nREJECTED BY THEM (never propose these, or anything meaning the same):\n";
    for (const auto* t : rejected) out += fmt::format("  - [{}] {}\n", t->kind, t->statement);
  }
  return mat;
}

}  // namespace portrait
