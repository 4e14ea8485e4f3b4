#pragma once
// The overnight review's stored records: its settings, the report of the
// last pass and the history of past passes, all kept as JSON in settings
// rows; and the report view the Dream page reads, with the live state of
// the review.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_record.h"
#include "agents/client.h"
#include "core/result.h"
#include "storage/loops/loops.h"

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

  // Every kind: for a loop the person asked to have done now.
  static constexpr Kinds all() { return {true, true, true, true, true}; }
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
  int64_t at = 0;
  std::string text;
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
// Copies of the report's left entries that wait as "doing", in order.
std::vector<Left> doing_items(const std::vector<Left>& left);
// Writes `dream_report`, and in `dream_history` replaces the entry with the
// same started_at or puts the report first, keeping the newest 30.
void save_report(const storage::Storage& db, const Report& r);
// `dream_history`, newest first; empty when missing or unreadable.
std::vector<Report> history(const storage::Storage& db);
// Drops the loop from the latest report's made and left lists; the history
// keeps its copy.
void dismiss(const storage::Storage& db, const std::string& task_id);
// The same for a loop that a repair dismissed: the stored report stops
// naming it.
inline void forget_task_in_report(const storage::Storage& db, const std::string& task_id) { dismiss(db, task_id); }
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
// Waits until no refresh is under way (tests: one holds the app it was given).
void join_refresh();
// Makes the agents view stale, so the next status read refreshes it.
void expire_agents();
// Lists the user's agents into the agents view, emits "dream-changed" when
// it changed, and ends with refresh_finished().
void refresh_agents(shell::App& app);

// The agents view of a listing.
AgentsView agent_states(const std::vector<agents::Agent>& list);

// Whether a pass runs now, and where it is.
bool running();
std::optional<Progress> progress();

// ---- The handled loops, the log and the markers ----

// Every change of `dream_report` and `dream_handled` runs under this one
// lock, so a hand-over during a pass keeps both marks.
std::recursive_mutex& report_lock();
// Reads the stored report, changes it and saves it, under the report lock.
Report update_report(const storage::Storage& db, const std::function<void(Report&)>& change);
// `dream_handled`: loop id -> when it went to an agent; empty when unreadable.
std::map<std::string, int64_t> handled(const storage::Storage& db);
// Merges the marks into `dream_handled` under the report lock; `drop_before`
// forgets older entries first (0 keeps all).
void mark_handled(const storage::Storage& db, const std::map<std::string, int64_t>& marks, int64_t drop_before = 0);
// Appends {now, text} to the report's log and saves it; other changes
// stored for the same pass meanwhile are kept and copied into `r`.
void add_log(const storage::Storage& db, Report& r, std::string_view text);
// The decimal markers (`dream_last_pass`, `dream_clips_seen`, ...): 0 when
// missing or not a whole number.
int64_t marker(const storage::Storage& db, std::string_view key);
void set_marker(const storage::Storage& db, std::string_view key, int64_t value);

// ---- The judge ----

// One judged loop of the judge's reply.
struct Verdict {
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::string> what;
  std::optional<std::string> why;
  std::optional<std::string> chat_id;
  std::string verdict;
  std::optional<std::string> instruction;
  std::optional<std::string> agent;
  std::optional<std::string> folder;
  std::optional<std::string> depends_on;
};

// The on-demand answer about one loop (also the values of `dream_verdicts`).
struct LoopVerdict {
  bool can = false;
  std::optional<std::string> kind;
  std::optional<std::string> what;
  std::optional<std::string> why;
  bool handled = false;
  static Result<LoopVerdict> read_record(const nlohmann::json& v);
};
ordered_json to_json(const LoopVerdict& v);

// The judge's system prompt.
const std::string& judge_prompt();
// The first verdict for the loop, else an empty one.
Verdict verdict_for(const std::vector<Verdict>& verdicts, const std::string& id);
// The judge's reply as verdicts; none when it cannot be read.
std::vector<Verdict> parse_verdicts(std::string_view reply);
// The judge's input for these loops.
std::string record(const storage::Storage& db, const std::vector<storage::Task>& loops,
                   const std::vector<agents::Agent>& agents, const Kinds& kinds, int64_t now);
// The clips folder in one line.
std::string clips_line(const storage::Storage& db);
// A loop whose text speaks of video work.
bool is_video_loop(const storage::Task& loop);
// Whether the pass may hand this verdict out.
bool may_do(const Verdict& v, const Kinds& kinds, bool video_only);

// The on-demand verdict on one loop, cached in `dream_verdicts`.
Result<LoopVerdict> loop_verdict(const storage::Storage& db, const std::string& task_id);

// ---- Coding ----

// What is missing before a coding job can run; none when it can.
std::optional<std::string> coding_readiness(const storage::Storage& db);
// Go ahead (none), leave with the user (a sentence), or an error.
struct Precheck {
  std::optional<std::string> leave;
};
Result<Precheck> precheck_code(const storage::Storage& db, const storage::Task& loop, const Verdict& v);
// Folder path -> mark of its git state, for every chosen coding folder.
std::map<std::string, std::string> folder_marks(const storage::Storage& db);

// ---- Hand-over ----

struct Handed {
  std::string agent_id;
  std::string agent_name;
  bool made = false;
};
// The agent a kind of work goes to, and its brief.
struct CatalogueRow {
  std::string_view kind;
  std::string_view name;
  std::string_view brief;
};
const CatalogueRow& catalogue_row(std::string_view kind);
// Gives the loop to an agent of the catalogue (made when missing).
Result<Handed> hand_to_agent(shell::App& app, const storage::Task& loop, const Verdict& v,
                             const std::vector<agents::Agent>& agents);
// Hands one loop over now; the agent's name.
Result<std::string> make_agent_for(shell::App& app, const std::string& task_id);
// Gives a typed job to the catalogue agent of its kind; the agent's name.
Result<std::string> start_job(shell::App& app, std::string_view text, std::string_view kind);

// The calls the review makes to the agents back end; tests replace them.
struct AgentsCalls {
  std::function<Result<std::vector<agents::Agent>>(shell::App&)> fetch;
  std::function<Result<agents::Agent>(shell::App&, const agents::NewAgent&)> create;
  std::function<Result<void>(shell::App&, const std::string&, const std::string&)> send;
};
// Empty members fall back to the agents client.
void set_agents_calls(AgentsCalls calls);

// ---- The pass and the scheduler ----

// Starts a pass on its own thread; false when one already runs.
bool start_pass(shell::App& app, bool video_only);
// The pass body: the number of loops handed over.
Result<int64_t> run_pass(shell::App& app, bool video_only);
// The open loops a pass judges: open, not reply or follow-up, not snoozed,
// the 30 earliest by deadline, less those already handled.
std::vector<storage::Task> open_loops(const storage::Storage& db, const std::map<std::string, int64_t>& handled,
                                      int64_t now);
void note_clips_seen(const storage::Storage& db, int64_t now);

// The scheduler's view of the user: seconds idle, none when unknown.
using IdleSource = std::function<std::optional<double>()>;
void set_idle_source(IdleSource source);
// The scheduler step, called by the housekeeping loop.
void tick(shell::App& app);
// Wait for a started pass or re-check to end (tests and shutdown).
void join_pass();
void join_recheck();
// The re-check of loops left because the user was working on them.
void recheck_left(shell::App& app, std::vector<Left> entries);

}  // namespace dream
