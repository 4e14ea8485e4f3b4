#pragma once
// The usage store: token counts per day, usage marks, the usage figures of a
// time range for the anonymous pings, and the daily statistics behind the
// dashboard.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

struct sqlite3;

namespace storage {

class Storage;

// The local calendar day of an instant, "YYYY-MM-DD".
std::string local_day(int64_t epoch_ms);

// ---- token usage ----

// Token counts of one day, engine and purpose.
struct TokenUsageRow {
  std::string day, engine, purpose;
  int64_t input_tokens = 0, cached_tokens = 0, written_tokens = 0, output_tokens = 0, calls = 0;
};

// Adds the counts to the row of (day, engine, purpose), creating it; the
// error "failed to record token usage" when the write failed.
Result<void> add_token_usage_full(const Storage& store, std::string_view day, std::string_view engine,
                                  std::string_view purpose, int64_t input_tokens, int64_t cached_tokens,
                                  int64_t written_tokens, int64_t output_tokens, int64_t calls);
// Rows of that day and later, in the engine's order; unreadable rows are
// skipped. A statement that cannot run throws StorageError.
std::vector<TokenUsageRow> token_usage_since(const Storage& store, std::string_view day);

// ---- usage marks and figures ----

// Records that something happened now ("snoozed", "screen:home", ...). A
// mark that cannot be written is logged and lost.
void mark_usage(const Storage& store, std::string_view kind);

// A count per label, labels in byte order.
using Tally = std::map<std::string, int64_t>;

// The weekly counters of a range.
struct UsageCounts {
  int64_t sessions = 0, voice_conversations = 0, questions_asked = 0, tasks_recorded = 0, tasks_done = 0,
          tasks_closed_by_nimbo = 0, tasks_reopened = 0, proposals_declined = 0, meetings = 0,
          meetings_with_transcript = 0, captures = 0;
};

// The daily figures of a range. The fields marked "live" are the pinger's
// to fill; the store leaves them empty.
struct DailyUsage {
  int64_t tasks_created = 0;
  Tally tasks_by_source, tasks_by_group, tasks_by_app;
  int64_t tasks_dismissed = 0;
  Tally dismissed_by_reason;
  int64_t tasks_closed_by_nimbo = 0;
  Tally closed_by_evidence;
  int64_t tasks_done_by_you = 0, finished_confirmed = 0, tasks_reopened = 0, proposals_declined = 0,
          tasks_snoozed = 0, reminders_sent = 0;
  std::optional<double> median_hours_to_close;
  int64_t open_tasks_now = 0, minutes_active = 0, minutes_paused = 0, minutes_off = 0, minutes_blinded = 0,
          pauses = 0, privacy_lookaways = 0;
  std::string observing_now;  // live
  int64_t captures = 0, voice_conversations = 0, voice_minutes = 0, voice_questions = 0, memory_misses = 0,
          voice_replies = 0, voice_reply_ms_p50 = 0, voice_replies_slow = 0, voice_tool_turns = 0, meetings = 0,
          meeting_minutes = 0, meetings_with_transcript = 0, helper_cards = 0, summaries = 0, loops_from_calls = 0;
  bool onboarding_done = false;        // live
  bool perm_accessibility = false;     // live
  bool perm_screen_recording = false;  // live
  std::string perm_microphone;         // live
  bool own_keys = false;               // live
  Tally screens;
  int64_t reasoning_trouble = 0, jobs_failed_now = 0, jobs_given_up = 0, memory_corrections = 0, people_merged = 0,
          forgets = 0, briefs_delivered = 0;
};

// Both take the lock once and read every figure under it, [from, to). A
// statement that fails leaves its figures at zero or empty.
UsageCounts usage_counts_between(const Storage& store, int64_t from, int64_t to);
DailyUsage usage_daily_between(const Storage& store, int64_t from, int64_t to);

// On a held connection: a COUNT statement run with ?1 = from and ?2 = to,
// and the marks of a kind in [from, to); 0 on any failure.
int64_t count_in_range(sqlite3* conn, std::string_view statement, int64_t from, int64_t to);
int64_t count_marks(sqlite3* conn, std::string_view kind, int64_t from, int64_t to);

// "chat", "mail", "voice", "meetings" or "other" for an application name.
std::string app_group(std::string_view app_name);
// The name with only letters and digits of any script, spaces and
// & ' + - . _ kept.
std::string app_label(std::string_view app_name);
// A tally of more than `limit` labels keeps its limit - 1 largest (equal
// counts in label order); the rest are summed under "other".
void cap_labels(Tally& labels, size_t limit = 60);

// ---- daily statistics and the dashboard ----

struct DailyStatsRow {
  std::string date;
  int64_t tasks_completed = 0;
  std::optional<int64_t> avg_response_time_ms;
  double coworking_minutes = 0;
  int64_t corrections_count = 0;
  std::string minutes_by_kind_json;
};

struct StatTile {
  std::string key, label;
  double value = 0;
  std::optional<double> delta_pct;
  std::vector<double> sparkline;
};

struct DayActivity {
  std::string date;
  std::map<std::string, double> minutes_by_kind;
};

struct KindShare {
  std::string kind;
  double pct = 0;
};

struct DashboardStats {
  double coworking_minutes_this_month = 0;
  std::optional<double> coworking_delta_pct;
  std::vector<StatTile> tiles;
  std::vector<DayActivity> weekly_activity;
  std::vector<KindShare> helped_most;
};

// Adds a finished session's minutes (fractions kept) to the local day it
// started on, in total and under its kind. Never fails: a lost write
// leaves that figure out.
void roll_up_session_into_daily_stats(const Storage& store, std::string_view kind, int64_t started_at,
                                      int64_t ended_at);
// Stores one answer latency and refreshes today's average. Never fails.
void record_ask_latency(const Storage& store, int64_t latency_ms);
// The dashboard of the last weeks of daily rows. Never fails: a failed read
// gives the figures of no rows.
DashboardStats get_dashboard_stats(const Storage& store);
// One tile over a run of days (oldest first): each day's value of its row,
// 0 for a day without one.
StatTile build_dashboard_tile(const std::vector<std::string>& days, const std::map<std::string, DailyStatsRow>& rows,
                              std::string_view key, std::string_view label, double (*value)(const DailyStatsRow&));
// The median gap between a person's messages and the user's next reply in
// the same conversation, from their 40 newest; none with fewer than 5
// answered or on any failure.
std::optional<int64_t> reply_latency_ms(const Storage& store, std::string_view person_id);

// The page's form, keys in the record's order.
jsonx::ordered_json to_json(const DashboardStats& stats);

// Every leading "screen:" (repeated) removed from each source's text; the
// count stays.
std::vector<std::pair<std::string, int64_t>> strip_screen_prefix(std::vector<std::pair<std::string, int64_t>> sources);

}  // namespace storage
