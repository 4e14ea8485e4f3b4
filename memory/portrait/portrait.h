#pragma once
// The portrait: what Quillet measured of how the user's days go over the
// last 90 days, the projects the model formed from their subjects, and the
// traits reasoned from both. One refresh a day measures, asks the model
// twice and stores the snapshot.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace portrait {

// ---- Records ----

struct Share {
  std::string name;
  int64_t minutes = 0;
  uint64_t days = 0;
  int64_t pct = 0;
  bool operator==(const Share&) const = default;
};

struct Rhythm {
  std::string usual_start, usual_end;
  int64_t minutes_per_day = 0;
  std::vector<int64_t> by_hour = std::vector<int64_t>(24, 0);
  std::string peak;
  uint64_t weekday_days = 0, weekend_days = 0;
  int64_t weekday_minutes_per_day = 0, weekend_minutes_per_day = 0;
  bool operator==(const Rhythm&) const = default;
};

struct Sitting {
  std::string title;
  int64_t minutes = 0;
  std::string day;
  bool operator==(const Sitting&) const = default;
};

struct Focus {
  uint64_t stretches = 0;
  int64_t median_minutes = 0, p75_minutes = 0;
  double switches_per_hour = 0;
  std::vector<Sitting> longest;
  bool operator==(const Focus&) const = default;
};

struct Habit {
  std::string what, kind;
  uint64_t days = 0, of_days = 0;
  int64_t pct = 0;
  std::string usual_time;
  bool operator==(const Habit&) const = default;
};

struct Pace {
  std::string name, app;
  uint64_t sent = 0, replies = 0;
  std::optional<int64_t> median_reply_minutes;
  bool operator==(const Pace&) const = default;
};

struct Measured {
  int64_t from = 0, to = 0;
  uint64_t active_days = 0;
  int64_t span_days = 1;
  int64_t minutes = 0;
  std::vector<Share> by_activity, by_app, by_project, by_subject;
  Rhythm rhythm;
  Focus focus;
  std::vector<Habit> never_misses, most_days;
  std::vector<Share> late_night;
  std::vector<Pace> people;
  bool operator==(const Measured&) const = default;
};

struct Project {
  std::string name;
  int64_t minutes = 0, pct = 0;
  uint64_t days = 0, of_days = 0;
  int64_t day_pct = 0;
  std::string usual_time;
  int64_t late_minutes = 0, longest_minutes = 0;
  std::vector<std::string> includes;
  bool operator==(const Project&) const = default;
};

struct Snapshot {
  int64_t at = 0;
  Measured measured;
  std::vector<Project> projects;
  bool operator==(const Snapshot&) const = default;
};

// Compact JSON in the records' key order.
nlohmann::ordered_json snapshot_json(const Snapshot& s);
// The text as one snapshot; nothing when any required key is missing, a
// key repeats, a value has the wrong type or a count is negative.
std::optional<Snapshot> read_snapshot(std::string_view text);

// ---- Shared measures ----

// (length, negative as 0, + 30 s) / 60 s.
int64_t episode_minutes(int64_t started_at, int64_t ended_at);
// (part × 100 + whole / 2) / whole; 0 when whole < 1.
int64_t percent(int64_t part, int64_t whole);
// "%Y-%m-%d" of the local date of t − 4 h; "" when it cannot be computed.
std::string day_key(int64_t t);
// Minutes since 04:00 local (0 to 1439); 0 when it cannot be computed.
int64_t minute_of_day(int64_t t);
// Local hour of t, or nothing.
std::optional<int> local_hour(int64_t t);
// Started at local hour 23, 0, 1, 2 or 3.
bool started_late(int64_t t);
// "HH:MM" of minute-of-day v, minutes rounded down to a multiple of 5.
std::string clock_of(int64_t minute_of_day);
// 125 -> "2h 05m", 45 -> "45m".
std::string duration(int64_t minutes);
// The local weekday (0 Sunday) of t's portrait day, or nothing.
std::optional<int> portrait_weekday(int64_t t);
// "%a %-d %b" of t's portrait day in English ("Tue 4 Mar"); "" when it
// cannot be computed.
std::string sitting_day(int64_t t);
// Element ⌊n/2⌋ after sorting ascending (the list must not be empty).
int64_t median(std::vector<int64_t> values);

// The part of a model's reply from its first "{" to its last "}" (from the
// start without a "{", to the end without a "}"; empty when the last "}"
// comes first).
std::string_view object_part(std::string_view reply);
// ASCII letters and digits, upper-cased: s12, [S12] and S12. read S12.
std::string token_text(std::string_view s);

// ---- Measurement ----

struct Ep {
  std::string title, activity;
  std::vector<std::string> apps;
  std::optional<std::string> subject, workstream;
  int64_t started_at = 0, ended_at = 0;
};

struct Measurement {
  Measured measured;
  std::vector<Ep> episodes;  // newest first, zero-length ones included
  uint64_t active_days = 0;
};

Measurement measure(const storage::Storage& store, int64_t now);
std::vector<Pace> load_pace(const storage::Storage& store, int64_t since);

// A breakdown key's minutes and the portrait days it occurred on.
struct Group {
  int64_t minutes = 0;
  std::vector<std::string> days;  // distinct, in no set order
};
std::vector<Share> shares(const std::map<std::string, Group>& breakdown, int64_t total, size_t limit);

// ---- Subjects and projects ----

struct Subject {
  std::string name;
  std::vector<size_t> episodes;  // positions in the episode list
};

struct Catalogue {
  std::string text;
  std::vector<Ep> episodes;
  std::map<std::string, Subject> tokens;  // "S{rank}" -> subject
};

Catalogue catalogue(std::vector<Ep> episodes);

namespace parse_projects {
struct P {
  std::string name;
  std::vector<std::string> includes;
};
}  // namespace parse_projects

// The reply's projects (from its first "{" to its last "}"); empty when it
// does not read.
std::vector<parse_projects::P> read_projects(std::string_view reply);

struct CleanProject {
  std::string name;
  std::vector<std::string> tokens;
};
std::vector<CleanProject> clean_projects(const Catalogue& cat, const std::vector<parse_projects::P>& reply);
// read_projects and clean_projects.
std::vector<CleanProject> parse_projects_reply(const Catalogue& cat, std::string_view reply);

std::vector<Project> measure_projects(const Catalogue& cat, const std::vector<CleanProject>& projects,
                                      uint64_t active_days);

extern const char* const kGroupingSystem;

// ---- Material ----

struct Material {
  std::string text;
  std::map<std::string, std::string> evidence;  // M/PR/N/I/L/Q token -> text
  std::map<std::string, std::string> traits;    // T{n} -> trait id
};

Material material(const storage::Storage& store, const Measured& measured, const std::vector<Project>& projects,
                  int64_t now);

// ---- Trait operations ----

struct RefreshSummary {
  std::vector<std::string> dropped;
  uint64_t projects = 0;
  uint64_t added = 0, kept = 0, revised = 0, retired = 0;
};

extern const char* const kTraitsSystem;

// Every match of \d+(?:[:.,]\d+)*%?, left to right.
std::vector<std::string> number_tokens(std::string_view text);
// The first number of text that the reference does not hold, or nothing.
std::optional<std::string> numbers_in(std::string_view text, std::string_view reference);

// Applies the reply's operations to the trait rows, counting them and
// noting each refusal.
void apply_traits(const storage::Storage& store, std::string_view reply, const Material& material, int64_t now,
                  RefreshSummary& summary);

// ---- The pass ----

Result<RefreshSummary> refresh(const storage::Storage& store, int64_t now);
std::optional<Snapshot> snapshot(const storage::Storage& store);
void queue_refresh(const storage::Storage& store);
// Queues the pass when the last one completed 24 hours ago or more.
void refresh_if_due(shell::App& app);
void refresh_if_due(const storage::Storage& store, int64_t now);

// The portrait's part of the profile material: the measured rhythm, the
// projects and the strong or confirmed traits; empty without a snapshot.
std::string profile_block(const storage::Storage& store);

}  // namespace portrait
