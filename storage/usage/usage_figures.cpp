// The usage figures of a time range for the anonymous pings: counts of rows
// and marks, loops by source, group and application label, closing evidence,
// the median time to close and the voice reply waits. Every figure degrades
// to zero or empty on its own; the records are always complete.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "core/app_names.h"
#include "core/text.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace storage {

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr size_t kAppLabelChars = 40;

// The first column of the first row as an integer; 0 on any failure or for
// a value that is not an integer.
int64_t first_int(sqlite3* conn, std::string_view statement, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, statement);
  if (!st) return 0;
  if (bind) bind(*st);
  if (st->step() != SQLITE_ROW) return 0;
  return int_col(*st, 0).value_or(0);
}

// Runs a range statement (?1 = from, ?2 = to) and hands each row to `row`;
// false when it could not be prepared or stepped to its end.
bool each_row(sqlite3* conn, std::string_view statement, int64_t from, int64_t to,
              const std::function<void(const sql::Stmt&)>& row) {
  auto st = sql::prepare(conn, statement);
  if (!st) return false;
  st->bind(1, from);
  st->bind(2, to);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) row(*st);
  return rc == SQLITE_DONE;
}

std::string_view source_bucket(const std::optional<std::string>& origin, std::string_view kind,
                               std::string_view source) {
  if (origin == "call") return "from_call";
  if (origin == "date") return "remembered_date";
  if (origin == "missed_call") return "missed_call";
  // What the voice window records as its application.
  if (text::ascii_iequal(source, "nimbo voice")) return "added_by_you";
  if (kind == "followup") return "waiting_on_them";
  if (kind == "reply") return "needs_reply";
  const std::string group = app_group(source);
  if (group == "meetings") return "from_call";
  if (group == "chat") return "found_in_chat";
  if (group == "mail") return "found_in_mail";
  return "found_on_screen";
}

std::string group_label(const std::optional<std::string>& origin, std::string_view source) {
  if (origin == "call") return "meetings";
  if (origin == "date") return "memory";
  return app_group(source);
}

std::string app_tally_label(std::string_view source) {
  std::string joined;
  for (const auto& word : text::split_white(app_label(source))) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  joined = text::first_chars(joined, kAppLabelChars);
  return joined.empty() ? std::string("unknown") : joined;
}

std::string_view evidence_label(std::string_view kind, const std::optional<std::string>& evidence,
                                const std::optional<std::string>& understanding) {
  const std::string_view u = understanding ? std::string_view(*understanding) : std::string_view();
  const std::string_view e = evidence ? std::string_view(*evidence) : std::string_view();
  if (u.starts_with("Finished: a later call")) return "call";
  if (e.starts_with("You attended this meeting")) return "meeting_attended";
  if (u.starts_with("Finished: exported") || u.starts_with("Finished: sent") || u.starts_with("Finished: shared"))
    return "file_or_link";
  if (kind == "followup") return "they_answered";
  if (kind == "reply") return "you_replied";
  return "message";
}

// The middle value (the mean of the two middle ones for an even count),
// truncated toward zero to one decimal place.
std::optional<double> median_tenths(std::vector<double> hours) {
  if (hours.empty()) return std::nullopt;
  std::sort(hours.begin(), hours.end());
  const size_t n = hours.size();
  const double median = n % 2 ? hours[n / 2] : (hours[n / 2 - 1] + hours[n / 2]) / 2.0;
  return std::trunc(median * 10.0) / 10.0;
}

void count_created_loops(sqlite3* conn, int64_t from, int64_t to, DailyUsage& u) {
  DailyUsage counted;
  const bool ran = each_row(conn,
                            "SELECT kind, origin, COALESCE(NULLIF(source_site, ''), source_app_name) FROM tasks\n"
                            "                 WHERE created_at >= ?1 AND created_at < ?2",
                            from, to, [&](const sql::Stmt& row) {
                              auto kind = text_col(row, 0);
                              std::optional<std::string> origin, source;
                              if (!kind || !nullable_text_col(row, 1, origin) || !nullable_text_col(row, 2, source)) return;
                              const std::string src = source.value_or("");
                              counted.tasks_created += 1;
                              counted.tasks_by_source[std::string(source_bucket(origin, *kind, src))] += 1;
                              counted.tasks_by_group[group_label(origin, src)] += 1;
                              counted.tasks_by_app[app_tally_label(src)] += 1;
                            });
  if (!ran) return;
  cap_labels(counted.tasks_by_app);
  u.tasks_created = counted.tasks_created;
  u.tasks_by_source = std::move(counted.tasks_by_source);
  u.tasks_by_group = std::move(counted.tasks_by_group);
  u.tasks_by_app = std::move(counted.tasks_by_app);
}

void count_dismissals(sqlite3* conn, int64_t from, int64_t to, DailyUsage& u) {
  int64_t n = 0;
  Tally reasons;
  const bool ran = each_row(
      conn,
      "SELECT t.dismissal_classification FROM world_events e LEFT JOIN tasks t ON t.id = e.commitment_id\n"
      "                 WHERE e.kind = 'commitment_dismissed' AND e.ts >= ?1 AND e.ts < ?2",
      from, to, [&](const sql::Stmt& row) {
        std::optional<std::string> reason;
        if (!nullable_text_col(row, 0, reason)) return;
        n += 1;
        reasons[reason && !reason->empty() ? *reason : std::string("not_reviewed_yet")] += 1;
      });
  if (!ran) return;
  u.tasks_dismissed = n;
  u.dismissed_by_reason = std::move(reasons);
}

void count_finished_loops(sqlite3* conn, int64_t from, int64_t to, DailyUsage& u) {
  int64_t by_you = 0, by_nimbo = 0;
  Tally evidence_labels;
  std::vector<double> hours;
  const bool ran = each_row(
      conn,
      "SELECT kind, completed_by, completion_evidence, completion_understanding, created_at, completed_at FROM tasks\n"
      "                 WHERE status = 'done' AND completed_at >= ?1 AND completed_at < ?2",
      from, to, [&](const sql::Stmt& row) {
        auto kind = text_col(row, 0);
        std::optional<std::string> by, evidence, understanding;
        auto created = int_col(row, 4), completed = int_col(row, 5);
        if (!kind || !nullable_text_col(row, 1, by) || !nullable_text_col(row, 2, evidence) ||
            !nullable_text_col(row, 3, understanding) || !created || !completed)
          return;
        if (by != "auto") {
          by_you += 1;
        } else {
          by_nimbo += 1;
          evidence_labels[std::string(evidence_label(*kind, evidence, understanding))] += 1;
        }
        if (*completed >= *created)
          hours.push_back(static_cast<double>(*completed - *created) / static_cast<double>(kHourMs));
      });
  if (!ran) return;
  u.tasks_done_by_you = by_you;
  u.tasks_closed_by_nimbo = by_nimbo;
  u.closed_by_evidence = std::move(evidence_labels);
  u.median_hours_to_close = median_tenths(std::move(hours));
}

void count_voice_replies(sqlite3* conn, int64_t from, int64_t to, DailyUsage& u) {
  std::vector<int64_t> waits;
  const bool ran = each_row(conn,
                            "SELECT CASE WHEN waited_ms > 0 THEN waited_ms ELSE total_ms END FROM voice_turns "
                            "WHERE at >= ?1 AND at < ?2",
                            from, to, [&](const sql::Stmt& row) {
                              if (auto w = int_col(row, 0)) waits.push_back(*w);
                            });
  if (!ran) return;
  std::sort(waits.begin(), waits.end());
  u.voice_replies = static_cast<int64_t>(waits.size());
  // The upper middle for an even count: no averaging.
  u.voice_reply_ms_p50 = waits.empty() ? 0 : waits[waits.size() / 2];
  u.voice_replies_slow = std::count_if(waits.begin(), waits.end(), [](int64_t w) { return w > 3000; });
}

void count_screens(sqlite3* conn, int64_t from, int64_t to, DailyUsage& u) {
  Tally screens;
  std::vector<std::pair<std::string, int64_t>> marks;
  // LIKE ignores case, so no index serves it directly: the distinct kinds
  // are walked through the (kind, at) index one seek each, and each
  // matching kind's range counted there, rather than reading every mark.
  const bool ran = each_row(conn,
                            "WITH RECURSIVE kinds(kind) AS (SELECT min(kind) FROM usage_marks UNION ALL "
                            "SELECT (SELECT min(kind) FROM usage_marks WHERE kind > kinds.kind) FROM kinds "
                            "WHERE kinds.kind IS NOT NULL) "
                            "SELECT kind, n FROM (SELECT kind, (SELECT COUNT(*) FROM usage_marks m WHERE m.kind = "
                            "kinds.kind AND m.at >= ?1 AND m.at < ?2) AS n FROM kinds WHERE kind LIKE 'screen:%') "
                            "WHERE n > 0",
                            from, to, [&](const sql::Stmt& row) {
                              auto kind = text_col(row, 0);
                              auto n = int_col(row, 1);
                              if (kind && n) marks.emplace_back(std::move(*kind), *n);
                            });
  // LIKE ignores ASCII case; only the exact prefix is cut.
  for (auto& [label, n] : strip_screen_prefix(std::move(marks))) screens[label] += n;
  if (ran) u.screens = std::move(screens);
}

constexpr const char* kSessionsStarted = "SELECT COUNT(*) FROM sessions WHERE started_at >= ?1 AND started_at < ?2";
constexpr const char* kVoiceSessionsStarted =
    "SELECT COUNT(*) FROM sessions WHERE kind = 'voice' AND started_at >= ?1 AND started_at < ?2";
constexpr const char* kUserTurns =
    "SELECT COUNT(*) FROM session_turns WHERE speaker = 'user' AND created_at >= ?1 AND created_at < ?2";
constexpr const char* kMeetingsStarted =
    "SELECT COUNT(*) FROM meeting_notes WHERE started_at >= ?1 AND started_at < ?2";
constexpr const char* kMeetingsWithTranscript =
    "SELECT COUNT(*) FROM meeting_notes WHERE started_at >= ?1 AND started_at < ?2 AND "
    "LENGTH(COALESCE(transcript, '')) > 2000";
constexpr const char* kCaptures = "SELECT COUNT(*) FROM events WHERE ts_utc >= ?1 AND ts_utc < ?2";

}  // namespace

int64_t count_in_range(sqlite3* conn, std::string_view statement, int64_t from, int64_t to) {
  return first_int(conn, statement, [&](sql::Stmt& st) {
    st.bind(1, from);
    st.bind(2, to);
  });
}

int64_t count_marks(sqlite3* conn, std::string_view kind, int64_t from, int64_t to) {
  return first_int(conn, "SELECT COUNT(*) FROM usage_marks WHERE kind = ?1 AND at >= ?2 AND at < ?3",
                   [&](sql::Stmt& st) {
                     st.bind(1, kind);
                     st.bind(2, from);
                     st.bind(3, to);
                   });
}

std::string app_group(std::string_view app_name) {
  struct Group {
    std::string_view name;
    std::vector<std::string_view> apps;
  };
  static const std::vector<Group> kGroups = {
      {"voice", {"nimbo voice"}},
      {"chat",
       {"slack", "teams", "microsoft teams", "discord", "whatsapp", "telegram", "messages", "x", "line", "signal",
        "wechat", "messenger"}},
      {"mail", {"outlook", "microsoft outlook", "gmail", "mail", "proton mail", "spark", "hey", "superhuman"}},
      {"meetings", {"google meet", "zoom", "zoom.us", "webex", "facetime"}},
  };
  const std::string name = text::trim(app_name);
  for (const auto& g : kGroups)
    if (app_names::among(name, g.apps)) return std::string(g.name);
  return "other";
}

std::string app_label(std::string_view app_name) {
  std::string out;
  size_t i = 0;
  while (i < app_name.size()) {
    const size_t start = i;
    const int32_t c = text::decode_next(app_name, i);
    const bool kept = text::is_alnum(c) || c == ' ' || c == '&' || c == '\'' || c == '+' || c == '-' || c == '.' ||
                      c == '_';
    if (kept) out.append(app_name.substr(start, i - start));
  }
  return out;
}

void cap_labels(Tally& labels, size_t limit) {
  if (limit == 0 || labels.size() <= limit) return;
  std::vector<std::pair<std::string, int64_t>> entries(labels.begin(), labels.end());
  // The map gives label order, which the stable sort keeps for equal counts.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  int64_t rest = 0;
  for (size_t i = limit - 1; i < entries.size(); ++i) rest += entries[i].second;
  entries.resize(limit - 1);
  labels = Tally(entries.begin(), entries.end());
  labels["other"] += rest;
}

UsageCounts usage_counts_between(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto count = [&](const char* statement) { return count_in_range(conn, statement, from, to); };
  UsageCounts c;
  c.sessions = count(kSessionsStarted);
  c.voice_conversations = count(kVoiceSessionsStarted);
  c.questions_asked = count(kUserTurns);
  c.tasks_recorded = count("SELECT COUNT(*) FROM tasks WHERE created_at >= ?1 AND created_at < ?2");
  c.tasks_done = count("SELECT COUNT(*) FROM tasks WHERE status = 'done' AND completed_at >= ?1 AND completed_at < ?2");
  c.tasks_closed_by_nimbo = count(
      "SELECT COUNT(*) FROM tasks WHERE status = 'done' AND completed_by = 'auto' AND completed_at >= ?1 AND "
      "completed_at < ?2");
  c.tasks_reopened =
      count("SELECT COUNT(*) FROM usage_marks WHERE kind = 'reopened_auto_close' AND at >= ?1 AND at < ?2");
  c.proposals_declined = count("SELECT COUNT(*) FROM usage_marks WHERE kind = 'not_yet' AND at >= ?1 AND at < ?2");
  c.meetings = count(kMeetingsStarted);
  c.meetings_with_transcript = count(kMeetingsWithTranscript);
  c.captures = count(kCaptures);
  return c;
}

DailyUsage usage_daily_between(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto count = [&](const char* statement) { return count_in_range(conn, statement, from, to); };
  auto marks = [&](std::string_view kind) { return count_marks(conn, kind, from, to); };
  auto unbounded = [&](const char* statement, std::optional<int64_t> value = std::nullopt) {
    return first_int(conn, statement, [&](sql::Stmt& st) {
      if (value) st.bind(1, *value);
    });
  };

  DailyUsage u;
  count_created_loops(conn, from, to, u);
  count_dismissals(conn, from, to, u);
  count_finished_loops(conn, from, to, u);
  u.finished_confirmed = marks("looks_finished_confirmed");
  u.tasks_reopened = marks("reopened_auto_close");
  u.proposals_declined = marks("not_yet");
  u.tasks_snoozed = marks("snoozed");
  u.reminders_sent = marks("reminder_sent");
  u.open_tasks_now = unbounded("SELECT COUNT(*) FROM tasks WHERE status IN ('open','snoozed')");
  // A state mark is written every five minutes.
  u.minutes_active = 5 * marks("observing_active");
  u.minutes_paused = 5 * marks("observing_paused");
  u.minutes_off = 5 * marks("observing_off");
  u.minutes_blinded = 5 * marks("observing_blinded");
  u.pauses = marks("paused");
  u.privacy_lookaways = marks("privacy_lookaway");
  u.captures = count(kCaptures);
  u.voice_conversations = count(kVoiceSessionsStarted);
  u.voice_minutes = count(
      "SELECT COALESCE(SUM(MAX(0, COALESCE(ended_at, started_at) - started_at)), 0) / 60000 FROM sessions\n"
      "             WHERE kind = 'voice' AND started_at >= ?1 AND started_at < ?2");
  u.voice_questions = count(kUserTurns);
  u.memory_misses = marks("memory_miss");
  count_voice_replies(conn, from, to, u);
  u.voice_tool_turns = count("SELECT COUNT(*) FROM voice_turns WHERE tool_calls > 0 AND at >= ?1 AND at < ?2");
  u.meetings = count(kMeetingsStarted);
  u.meeting_minutes = count(
      "SELECT COALESCE(SUM(MAX(0, COALESCE(ended_at, started_at) - started_at)), 0) / 60000 FROM meeting_notes\n"
      "             WHERE started_at >= ?1 AND started_at < ?2");
  u.meetings_with_transcript = count(kMeetingsWithTranscript);
  u.helper_cards = count("SELECT COUNT(*) FROM helper_cards WHERE created_at >= ?1 AND created_at < ?2");
  u.summaries = marks("meeting_summarised");
  u.loops_from_calls = count("SELECT COUNT(*) FROM tasks WHERE origin = 'call' AND created_at >= ?1 AND created_at < ?2");
  count_screens(conn, from, to, u);
  u.reasoning_trouble = marks("reasoning_trouble");
  u.jobs_failed_now = unbounded("SELECT COUNT(*) FROM jobs WHERE status = 'failed'");
  u.jobs_given_up = unbounded("SELECT COUNT(*) FROM jobs WHERE status = 'failed' AND revivals >= ?1", 3);
  u.memory_corrections = marks("memory_correction");
  u.people_merged = marks("people_merged");
  u.forgets = marks("forget");
  u.briefs_delivered = marks("brief_delivered");
  return u;
}

std::vector<std::pair<std::string, int64_t>> strip_screen_prefix(std::vector<std::pair<std::string, int64_t>> sources) {
  for (auto& s : sources)
    while (s.first.starts_with("screen:")) s.first.erase(0, 7);
  return sources;
}

}  // namespace storage
