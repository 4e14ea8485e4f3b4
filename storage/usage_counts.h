#pragma once
// Usage counts of a period, read from the store for the usage pings.
#include <cstdint>

#include <map>
#include <optional>
#include <string>

namespace usage_ping {

using Tally = std::map<std::string, int64_t>;

struct Counts {
  int64_t sessions = 0, voice_conversations = 0, questions_asked = 0, tasks_recorded = 0, tasks_done = 0,
          tasks_closed_by_nimbo = 0, tasks_reopened = 0, proposals_declined = 0, meetings = 0,
          meetings_with_transcript = 0, captures = 0;
};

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
  bool onboarding_done = false;         // live
  bool perm_accessibility = false;      // live
  bool perm_screen_recording = false;   // live, always false
  std::string perm_microphone = "unknown";  // live
  bool own_keys = false;                // live
  Tally screens;
  int64_t reasoning_trouble = 0, jobs_failed_now = 0, jobs_given_up = 0, memory_corrections = 0, people_merged = 0,
          forgets = 0, briefs_delivered = 0;
};

}  // namespace usage_ping

namespace storage {
class Storage;

// placeholder: the session and meeting store fills these from its tables.
usage_ping::Counts usage_counts_between(const Storage& store, int64_t start_ms, int64_t end_ms);
usage_ping::DailyUsage usage_daily_between(const Storage& store, int64_t start_ms, int64_t end_ms);

}  // namespace storage
