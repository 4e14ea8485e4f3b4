#pragma once
// The overnight review's stored records: its settings, the report of the
// last pass and the history of past passes, all kept as JSON in settings
// rows; and the report view the Dream page reads, with the live state of
// the review.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace dream {

using ordered_json = nlohmann::ordered_json;

// Which kinds of work may be handed to agents ("replies", not "reply").
struct Kinds {
  static constexpr const char* record_name = "Kinds";
  static constexpr std::string_view fields_[] = {"code", "docs", "replies", "research", "video"};
  static constexpr std::span<const std::string_view> fields{fields_};
  bool code = true;
  bool docs = true;
  bool replies = true;
  bool research = true;
  bool video = true;

  // An object, or an array of four or five booleans (video defaults to on).
  static Result<Kinds> read_record(const nlohmann::json& v);
  bool operator==(const Kinds&) const = default;
};

struct DreamSettings {
  static constexpr const char* record_name = "DreamSettings";
  static constexpr std::string_view fields_[] = {"enabled", "kinds", "when", "max"};
  static constexpr std::span<const std::string_view> fields{fields_};
  bool enabled = false;
  Kinds kinds;
  std::string when = "overnight";  // "overnight", "idle" or "any"
  uint32_t max = 5;                // 1..20 once saved

  // Every key is required; also accepts [enabled, kinds, when, max].
  static Result<DreamSettings> read_record(const nlohmann::json& v);
  bool operator==(const DreamSettings&) const = default;
};

// One job handed to an agent.
struct Made {
  std::string task_id;
  std::string title;
  std::string kind;
  std::string state;
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_name;
  std::string what;
  int64_t at = 0;
};

// One loop left for the user.
struct Left {
  std::string task_id;
  std::string title;
  std::string reason;
  std::string why;
  std::optional<std::string> chat_id;
};

struct LogLine {
  std::string text;
  int64_t at = 0;
};

// One pass. The empty report (all zero, all empty) means no pass yet.
struct Report {
  int64_t started_at = 0;
  int64_t ended_at = 0;
  std::vector<Made> made;
  std::vector<Left> left;
  bool seen = false;
  uint64_t looked = 0;
  std::vector<LogLine> log;
  bool stopped = false;
  std::map<std::string, std::string> folders;  // coding folder -> git state

  static Result<Report> read_record(const nlohmann::json& v);
};

// Where a running pass is.
struct Progress {
  std::string stage;
  int64_t loops = 0;
  int64_t total = 0;
  int64_t done = 0;
  std::optional<std::string> current;
};

// Agent id -> (state, last line), as the review last listed them.
using AgentsView = std::map<std::string, std::pair<std::string, std::optional<std::string>>>;

struct ReportView {
  Report report;
  bool running = false;
  std::optional<Progress> progress;
  AgentsView agents;
  DreamSettings settings;
};

ordered_json to_json(const DreamSettings& s);
ordered_json to_json(const Report& r);
ordered_json to_json(const ReportView& v);

// Settings row `dream_settings`; the defaults when missing or unreadable.
DreamSettings load_settings(const storage::Storage& db);
// Holds max within 1..20 and when within the three words, stores the
// record and returns it.
DreamSettings save_settings(const storage::Storage& db, DreamSettings settings);

// The latest report (`dream_report`); the empty report when missing or
// unreadable.
Report report(const storage::Storage& db);
// Writes `dream_report`, and in `dream_history` replaces the entry with the
// same started_at or puts the report first, keeping the newest 30.
void save_report(const storage::Storage& db, const Report& r);
// `dream_history`, newest first; empty when missing or unreadable.
std::vector<Report> history(const storage::Storage& db);
// Drops the loop from the latest report's made and left lists; the history
// keeps its copy.
void dismiss(const storage::Storage& db, const std::string& task_id);
// Keeps only the entries whose loop still exists and is open or snoozed.
void prune_settled(const storage::Storage& db, std::vector<Made>& made);
void prune_settled(const storage::Storage& db, std::vector<Left>& left);

// The latest report with settled loops left out, the live state of the
// review and its settings. Starts one background refresh of the agents view
// when it is empty or 20 s old.
ReportView report_view(shell::App& app);

// The agents view: replaced by each successful refresh; true when it
// changed (it was empty, or any id, state or last line differs).
bool store_agents(AgentsView agents);
// A refresh ends (successful or not): the next stale read may start one.
void refresh_finished();

}  // namespace dream
