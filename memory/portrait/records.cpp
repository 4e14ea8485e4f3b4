// The portrait's records: the shared measures, and the snapshot as it is
// written and read back.
#include <time.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/json.h"
#include "memory/portrait/portrait.h"

namespace portrait {
namespace {

using oj = nlohmann::ordered_json;
using json = nlohmann::json;

// Times beyond these (years 1 and 9999) are not turned into local time.
constexpr int64_t kEarliest = -62'135'596'800'000;
constexpr int64_t kLatest = 253'402'300'799'999;

std::optional<struct tm> local(int64_t ms) {
  if (ms < kEarliest || ms > kLatest) return std::nullopt;
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  struct tm out {};
  if (!localtime_r(&secs, &out)) return std::nullopt;
  return out;
}

oj share_json(const Share& s) {
  return oj{{"name", s.name}, {"minutes", s.minutes}, {"days", s.days}, {"pct", s.pct}};
}
oj shares_json(const std::vector<Share>& list) {
  oj out = oj::array();
  for (const auto& s : list) out.push_back(share_json(s));
  return out;
}
oj habits_json(const std::vector<Habit>& list) {
  oj out = oj::array();
  for (const auto& h : list)
    out.push_back(oj{{"what", h.what}, {"kind", h.kind}, {"days", h.days}, {"of_days", h.of_days}, {"pct", h.pct},
                     {"usual_time", h.usual_time}});
  return out;
}

// ---- Reading ----

struct Bad {};

const json& member(const json& obj, const char* key) {
  if (!obj.is_object()) throw Bad{};
  auto it = obj.find(key);
  if (it == obj.end()) throw Bad{};
  return *it;
}
std::string str(const json& obj, const char* key) {
  const auto& v = member(obj, key);
  if (!v.is_string()) throw Bad{};
  return v.get<std::string>();
}
int64_t integer(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) throw Bad{};
    return static_cast<int64_t>(u);
  }
  if (!v.is_number_integer()) throw Bad{};
  return v.get<int64_t>();
}
int64_t integer(const json& obj, const char* key) { return integer(member(obj, key)); }
uint64_t count(const json& obj, const char* key) {
  const auto& v = member(obj, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  int64_t n = integer(v);
  if (n < 0) throw Bad{};
  return static_cast<uint64_t>(n);
}
const json& array(const json& obj, const char* key) {
  const auto& v = member(obj, key);
  if (!v.is_array()) throw Bad{};
  return v;
}

std::vector<Share> read_shares(const json& obj, const char* key) {
  std::vector<Share> out;
  for (const auto& s : array(obj, key))
    out.push_back({str(s, "name"), integer(s, "minutes"), count(s, "days"), integer(s, "pct")});
  return out;
}
std::vector<Habit> read_habits(const json& obj, const char* key) {
  std::vector<Habit> out;
  for (const auto& h : array(obj, key))
    out.push_back({str(h, "what"), str(h, "kind"), count(h, "days"), count(h, "of_days"), integer(h, "pct"),
                   str(h, "usual_time")});
  return out;
}

Measured read_measured(const json& m) {
  Measured out;
  out.from = integer(m, "from");
  out.to = integer(m, "to");
  out.active_days = count(m, "active_days");
  out.span_days = integer(m, "span_days");
  out.minutes = integer(m, "minutes");
  out.by_activity = read_shares(m, "by_activity");
  out.by_app = read_shares(m, "by_app");
  out.by_project = read_shares(m, "by_project");
  out.by_subject = read_shares(m, "by_subject");
  const json& r = member(m, "rhythm");
  out.rhythm.usual_start = str(r, "usual_start");
  out.rhythm.usual_end = str(r, "usual_end");
  out.rhythm.minutes_per_day = integer(r, "minutes_per_day");
  out.rhythm.by_hour.clear();
  for (const auto& h : array(r, "by_hour")) out.rhythm.by_hour.push_back(integer(h));
  if (out.rhythm.by_hour.size() != 24) throw Bad{};
  out.rhythm.peak = str(r, "peak");
  out.rhythm.weekday_days = count(r, "weekday_days");
  out.rhythm.weekend_days = count(r, "weekend_days");
  out.rhythm.weekday_minutes_per_day = integer(r, "weekday_minutes_per_day");
  out.rhythm.weekend_minutes_per_day = integer(r, "weekend_minutes_per_day");
  const json& f = member(m, "focus");
  out.focus.stretches = count(f, "stretches");
  out.focus.median_minutes = integer(f, "median_minutes");
  out.focus.p75_minutes = integer(f, "p75_minutes");
  const json& sph = member(f, "switches_per_hour");
  if (!sph.is_number()) throw Bad{};
  out.focus.switches_per_hour = sph.get<double>();
  for (const auto& s : array(f, "longest"))
    out.focus.longest.push_back({str(s, "title"), integer(s, "minutes"), str(s, "day")});
  out.never_misses = read_habits(m, "never_misses");
  out.most_days = read_habits(m, "most_days");
  out.late_night = read_shares(m, "late_night");
  for (const auto& p : array(m, "people")) {
    Pace pace{str(p, "name"), str(p, "app"), count(p, "sent"), count(p, "replies"), std::nullopt};
    if (auto it = p.find("median_reply_minutes"); it != p.end() && !it->is_null()) pace.median_reply_minutes = integer(*it);
    out.people.push_back(std::move(pace));
  }
  return out;
}

}  // namespace

int64_t episode_minutes(int64_t started_at, int64_t ended_at) {
  __int128 len = static_cast<__int128>(ended_at) - started_at;
  if (len < 0) len = 0;
  return static_cast<int64_t>((len + 30000) / 60000);
}

int64_t percent(int64_t part, int64_t whole) {
  if (whole < 1) return 0;
  return static_cast<int64_t>((static_cast<__int128>(part) * 100 + whole / 2) / whole);
}

std::string day_key(int64_t t) {
  if (t < kEarliest + 14'400'000) return "";
  auto tm = local(t - 14'400'000);
  if (!tm) return "";
  return fmt::format("{:04}-{:02}-{:02}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
}

int64_t minute_of_day(int64_t t) {
  auto tm = local(t);
  if (!tm) return 0;
  return static_cast<int64_t>((tm->tm_hour + 20) % 24) * 60 + tm->tm_min;
}

std::optional<int> local_hour(int64_t t) {
  auto tm = local(t);
  if (!tm) return std::nullopt;
  return tm->tm_hour;
}

bool started_late(int64_t t) {
  auto h = local_hour(t);
  return h && (*h == 23 || *h <= 3);
}

std::string clock_of(int64_t v) {
  int64_t w = ((v + 240) % 1440 + 1440) % 1440;
  return fmt::format("{:02}:{:02}", w / 60, (w % 60) / 5 * 5);
}

std::string duration(int64_t m) {
  if (m >= 60) return fmt::format("{}h {:02}m", m / 60, m % 60);
  return fmt::format("{}m", m);
}

std::string_view object_part(std::string_view reply) {
  const size_t open = reply.find('{'), close = reply.rfind('}');
  const size_t from = open == std::string_view::npos ? 0 : open;
  const size_t to = close == std::string_view::npos ? reply.size() : close + 1;
  return to <= from ? std::string_view() : reply.substr(from, to - from);
}

std::string token_text(std::string_view s) {
  std::string out;
  for (unsigned char c : s)
    if (c < 0x80 && std::isalnum(c)) out += static_cast<char>(std::toupper(c));
  return out;
}

int64_t median(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::optional<int> portrait_weekday(int64_t t) {
  if (t < kEarliest + 14'400'000) return std::nullopt;
  auto tm = local(t - 14'400'000);
  if (!tm) return std::nullopt;
  return tm->tm_wday;
}

std::string sitting_day(int64_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t < kEarliest + 14'400'000) return "";
  auto tm = local(t - 14'400'000);
  if (!tm) return "";
  return fmt::format("{} {} {}", kDays[tm->tm_wday], tm->tm_mday, kMonths[tm->tm_mon]);
}

oj snapshot_json(const Snapshot& s) {
  const Measured& m = s.measured;
  oj by_hour = oj::array();
  for (auto h : m.rhythm.by_hour) by_hour.push_back(h);
  oj longest = oj::array();
  for (const auto& l : m.focus.longest) longest.push_back(oj{{"title", l.title}, {"minutes", l.minutes}, {"day", l.day}});
  oj people = oj::array();
  for (const auto& p : m.people)
    people.push_back(oj{{"name", p.name}, {"app", p.app}, {"sent", p.sent}, {"replies", p.replies},
                        {"median_reply_minutes", jsonx::or_null(p.median_reply_minutes)}});
  oj measured{{"from", m.from},
              {"to", m.to},
              {"active_days", m.active_days},
              {"span_days", m.span_days},
              {"minutes", m.minutes},
              {"by_activity", shares_json(m.by_activity)},
              {"by_app", shares_json(m.by_app)},
              {"by_project", shares_json(m.by_project)},
              {"by_subject", shares_json(m.by_subject)},
              {"rhythm", oj{{"usual_start", m.rhythm.usual_start},
                            {"usual_end", m.rhythm.usual_end},
                            {"minutes_per_day", m.rhythm.minutes_per_day},
                            {"by_hour", by_hour},
                            {"peak", m.rhythm.peak},
                            {"weekday_days", m.rhythm.weekday_days},
                            {"weekend_days", m.rhythm.weekend_days},
                            {"weekday_minutes_per_day", m.rhythm.weekday_minutes_per_day},
                            {"weekend_minutes_per_day", m.rhythm.weekend_minutes_per_day}}},
              {"focus", oj{{"stretches", m.focus.stretches},
                           {"median_minutes", m.focus.median_minutes},
                           {"p75_minutes", m.focus.p75_minutes},
                           {"switches_per_hour", m.focus.switches_per_hour},
                           {"longest", longest}}},
              {"never_misses", habits_json(m.never_misses)},
              {"most_days", habits_json(m.most_days)},
              {"late_night", shares_json(m.late_night)},
              {"people", people}};
  oj projects = oj::array();
  for (const auto& p : s.projects)
    projects.push_back(oj{{"name", p.name},
                          {"minutes", p.minutes},
                          {"pct", p.pct},
                          {"days", p.days},
                          {"of_days", p.of_days},
                          {"day_pct", p.day_pct},
                          {"usual_time", p.usual_time},
                          {"late_minutes", p.late_minutes},
                          {"longest_minutes", p.longest_minutes},
                          {"includes", p.includes}});
  return oj{{"at", s.at}, {"measured", measured}, {"projects", projects}};
}

std::optional<Snapshot> read_snapshot(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto j = jsonx::parse_strict(text);
  if (!j) return std::nullopt;
  try {
    Snapshot s;
    s.at = integer(*j, "at");
    s.measured = read_measured(member(*j, "measured"));
    for (const auto& p : array(*j, "projects")) {
      Project pr{str(p, "name"),       integer(p, "minutes"),      integer(p, "pct"),
                 count(p, "days"),     count(p, "of_days"),        integer(p, "day_pct"),
                 str(p, "usual_time"), integer(p, "late_minutes"), integer(p, "longest_minutes"),
                 {}};
      for (const auto& i : array(p, "includes")) {
        if (!i.is_string()) throw Bad{};
        pr.includes.push_back(i.get<std::string>());
      }
      s.projects.push_back(std::move(pr));
    }
    return s;
  } catch (const Bad&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace portrait
