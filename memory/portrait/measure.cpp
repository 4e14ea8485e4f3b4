// Measuring the last 90 days of episodes and one-to-one messages into the
// portrait's numbers. Reads only; each query holds the lock for itself.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/capture_rules.h"
#include "core/notch.h"
#include "core/text.h"
#include "memory/portrait/portrait.h"
#include "storage/conversations/conversations.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace portrait {
namespace {

constexpr int64_t kWindowMs = 7'776'000'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kAnswerWindowMs = 259'200'000;

void add(std::map<std::string, Group>& breakdown, const std::string& key, int64_t minutes, const std::string& day) {
  Group& g = breakdown[key];
  g.minutes += minutes;
  if (std::find(g.days.begin(), g.days.end(), day) == g.days.end()) g.days.push_back(day);
}

bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// Minutes in each local clock hour. The walk ends at the episode's end or
// at now, whichever is first, so a far-future end cannot keep it going.
void add_by_hour(std::vector<int64_t>& by_hour, const Ep& e, int64_t now) {
  const int64_t end = std::min(e.ended_at, now);
  int64_t t = e.started_at;
  while (t < end) {
    auto tm_hour = local_hour(t);
    if (!tm_hour) return;
    // minute_of_day gives the local minute within its hour too.
    const int64_t within = (minute_of_day(t) % 60) * 60'000 + ((t % 60'000 + 60'000) % 60'000) / 1000 * 1000;
    const int64_t next = t - within + kHourMs;
    const int64_t piece_end = std::min(next, end);
    by_hour[*tm_hour] += (piece_end - t) / 60'000;
    t = piece_end;
    if (next >= end) break;
  }
}

std::string peak_of(const std::vector<int64_t>& by_hour) {
  if (std::all_of(by_hour.begin(), by_hour.end(), [](int64_t v) { return v == 0; })) return "";
  int best = 0;
  int64_t best_sum = INT64_MIN;
  for (int s = 0; s < 24; ++s) {
    int64_t sum = 0;
    for (int k = 0; k < 4; ++k) sum += by_hour[(s + k) % 24];
    if (sum >= best_sum) {
      best_sum = sum;
      best = s;
    }
  }
  return fmt::format("{:02}:00\u2013{:02}:00", best, (best + 4) % 24);
}

}  // namespace

std::vector<Share> shares(const std::map<std::string, Group>& breakdown, int64_t total, size_t limit) {
  std::vector<Share> out;
  for (const auto& [name, g] : breakdown) {
    if (text::trim(name).empty() || g.minutes <= 0) continue;
    out.push_back({name, g.minutes, g.days.size(), percent(g.minutes, total)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Share& a, const Share& b) {
    return a.minutes != b.minutes ? a.minutes > b.minutes : a.name < b.name;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<Pace> load_pace(const storage::Storage& store, int64_t since) {
  struct Acc {
    std::string name, app;
    uint64_t sent = 0;
    std::vector<int64_t> delays;
    std::optional<int64_t> waiting;
  };
  std::vector<std::string> order;
  std::unordered_map<std::string, Acc> accs;
  for (const auto& row : storage::one_to_one_message_times(store, since)) {
    if (storage::is_browser_app(row.app)) continue;
    auto [it, fresh] = accs.try_emplace(row.conversation_id);
    Acc& a = it->second;
    if (fresh) {
      a.name = row.name;
      a.app = row.app;
      order.push_back(row.conversation_id);
    }
    if (row.sent) {
      ++a.sent;
      if (a.waiting) {
        const int64_t wait = row.at - *a.waiting;
        a.waiting.reset();
        if (wait <= kAnswerWindowMs) a.delays.push_back(wait / 60'000);
      }
    } else if (!a.waiting) {
      a.waiting = row.at;
    }
  }
  std::set<std::string> own;
  auto own_name = [&](std::string_view n) {
    std::string t = text::to_lower(text::trim(n));
    if (!t.empty()) own.insert(std::move(t));
  };
  for (const auto& n : storage::get_self_identities(store)) own_name(n);
  own_name(notch::user_first_name(store));

  std::vector<Pace> out;
  for (const auto& id : order) {
    const Acc& a = accs[id];
    if (a.sent == 0 || own.contains(text::to_lower(text::trim(a.name)))) continue;
    Pace p{a.name, a.app, a.sent, a.delays.size(), std::nullopt};
    if (!a.delays.empty()) p.median_reply_minutes = median(a.delays);
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Pace& a, const Pace& b) {
    return a.sent != b.sent ? a.sent > b.sent : a.name < b.name;
  });
  if (out.size() > 10) out.resize(10);
  return out;
}

Measurement measure(const storage::Storage& store, int64_t now) {
  Measurement result;
  Measured& m = result.measured;
  const int64_t start = now - kWindowMs;
  const auto titles = storage::workstream_titles_by_episode(store);
  std::vector<storage::Episode> stored;
  try {
    stored = storage::episodes_started_between(store, start, now, 500);
  } catch (const storage::StorageError&) {
    // Unreadable episodes measure as none; the people are still measured.
  }
  for (const auto& e : stored) {
    Ep ep{e.title, e.activity, {}, e.subject, std::nullopt, e.started_at, e.ended_at};
    for (const auto& a : e.apps)
      if (!capture::is_system_app(a)) ep.apps.push_back(a);
    if (auto it = titles.find(e.id); it != titles.end()) ep.workstream = it->second;
    result.episodes.push_back(std::move(ep));
  }

  m.from = start;
  if (!result.episodes.empty()) {
    m.from = result.episodes.front().started_at;
    for (const auto& e : result.episodes) m.from = std::min(m.from, e.started_at);
  }
  m.to = now;
  m.span_days = std::max<int64_t>(1, static_cast<int64_t>((static_cast<__int128>(m.to) - m.from) / 86'400'000));
  m.people = load_pace(store, start);

  std::vector<const Ep*> measured;
  for (const auto& e : result.episodes)
    if (e.ended_at > e.started_at) measured.push_back(&e);
  for (const Ep* e : measured) m.minutes += episode_minutes(e->started_at, e->ended_at);

  // Days in key order, with their episodes in list order.
  std::map<std::string, std::vector<const Ep*>> days;
  for (const Ep* e : measured) days[day_key(e->started_at)].push_back(e);
  m.active_days = days.size();

  std::map<std::string, Group> activity, app, workstream, subject, late;
  std::map<std::pair<std::string, std::string>, std::map<std::string, int64_t>> habits;
  for (const Ep* e : measured) {
    const int64_t mins = episode_minutes(e->started_at, e->ended_at);
    const std::string d = day_key(e->started_at);
    add(activity, e->activity, mins, d);
    if (!e->apps.empty())
      for (const auto& a : e->apps) add(app, a, mins / static_cast<int64_t>(e->apps.size()), d);
    if (e->workstream) add(workstream, *e->workstream, mins, d);
    if (!blank(e->subject)) add(subject, text::trim(*e->subject), mins, d);
    if (started_late(e->started_at))
      add(late, e->workstream ? *e->workstream : e->subject ? *e->subject : e->title, mins, d);

    const int64_t s = minute_of_day(e->started_at);
    auto note = [&](const char* kind, const std::string& what) {
      auto& day_map = habits[{kind, what}];
      auto [it, fresh] = day_map.try_emplace(d, s);
      if (!fresh) it->second = std::min(it->second, s);
    };
    note("activity", e->activity);
    for (const auto& a : e->apps) note("app", a);
    if (e->workstream) note("project", *e->workstream);
    if (!blank(e->subject)) note("subject", text::trim(*e->subject));
  }
  m.by_activity = shares(activity, m.minutes, 8);
  m.by_app = shares(app, m.minutes, 10);
  m.by_project = shares(workstream, m.minutes, 10);
  m.by_subject = shares(subject, m.minutes, 12);
  m.late_night = shares(late, m.minutes, 8);

  // Rhythm.
  std::vector<int64_t> firsts, lasts;
  int64_t weekday_minutes = 0, weekend_minutes = 0;
  for (const auto& [key, eps] : days) {
    int64_t first = INT64_MAX, last = INT64_MIN, day_minutes = 0;
    for (const Ep* e : eps) {
      const int64_t s = minute_of_day(e->started_at), mins = episode_minutes(e->started_at, e->ended_at);
      first = std::min(first, s);
      last = std::max(last, static_cast<int64_t>(std::min<__int128>(static_cast<__int128>(s) + mins, 1439)));
      day_minutes += mins;
    }
    firsts.push_back(first);
    lasts.push_back(last);
    auto wd = portrait_weekday(eps.front()->started_at);
    if (wd && (*wd == 0 || *wd == 6)) {
      ++m.rhythm.weekend_days;
      weekend_minutes += day_minutes;
    } else {
      ++m.rhythm.weekday_days;
      weekday_minutes += day_minutes;
    }
  }
  if (!firsts.empty()) {
    m.rhythm.usual_start = clock_of(median(firsts));
    m.rhythm.usual_end = clock_of(median(lasts));
  }
  auto per = [](int64_t total, uint64_t n) { return n == 0 ? 0 : total / static_cast<int64_t>(n); };
  m.rhythm.minutes_per_day = per(m.minutes, m.active_days);
  m.rhythm.weekday_minutes_per_day = per(weekday_minutes, m.rhythm.weekday_days);
  m.rhythm.weekend_minutes_per_day = per(weekend_minutes, m.rhythm.weekend_days);
  for (const Ep* e : measured) add_by_hour(m.rhythm.by_hour, *e, now);
  m.rhythm.peak = peak_of(m.rhythm.by_hour);

  // Focus.
  m.focus.stretches = measured.size();
  if (!measured.empty()) {
    std::vector<int64_t> mins;
    for (const Ep* e : measured) mins.push_back(episode_minutes(e->started_at, e->ended_at));
    std::sort(mins.begin(), mins.end());
    m.focus.median_minutes = mins[mins.size() / 2];
    m.focus.p75_minutes = mins[mins.size() * 3 / 4];
  }
  if (m.minutes > 0)
    m.focus.switches_per_hour =
        std::round(static_cast<double>(m.focus.stretches) * 60.0 / static_cast<double>(m.minutes) * 10.0) / 10.0;
  std::vector<const Ep*> longest = measured;
  std::stable_sort(longest.begin(), longest.end(), [](const Ep* a, const Ep* b) {
    return episode_minutes(a->started_at, a->ended_at) > episode_minutes(b->started_at, b->ended_at);
  });
  for (size_t i = 0; i < longest.size() && i < 5; ++i)
    m.focus.longest.push_back(
        {longest[i]->title, episode_minutes(longest[i]->started_at, longest[i]->ended_at), sitting_day(longest[i]->started_at)});

  // Habits.
  std::vector<Habit> found;
  for (const auto& [pair, day_map] : habits) {
    if (text::trim(pair.second).empty()) continue;
    Habit h{pair.second, pair.first, day_map.size(), m.active_days, 0, ""};
    h.pct = percent(static_cast<int64_t>(h.days), static_cast<int64_t>(h.of_days));
    std::vector<int64_t> starts;
    for (const auto& [d, s] : day_map) starts.push_back(s);
    h.usual_time = clock_of(median(starts));
    if (static_cast<double>(h.days) >= 0.6 * static_cast<double>(h.of_days)) found.push_back(std::move(h));
  }
  std::stable_sort(found.begin(), found.end(), [](const Habit& a, const Habit& b) {
    if (a.days != b.days) return a.days > b.days;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.what < b.what;
  });
  for (auto& h : found) {
    if (static_cast<double>(h.days) >= 0.8 * static_cast<double>(h.of_days))
      m.never_misses.push_back(std::move(h));
    else
      m.most_days.push_back(std::move(h));
  }
  result.active_days = m.active_days;
  return result;
}

}  // namespace portrait
