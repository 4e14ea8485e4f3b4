#pragma once
// Mail kept by the triage: the classification job and its producers, and
// the upkeep afterwards (retention, invitations, bookings as meeting loops,
// moved and duplicate meetings).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "relay/booking_loop.h"
#include "relay/mail_classify.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace mail {

// ---- Names and meeting loops ----

// reader_name: trimmed and lower-cased; reader_first: its first word. True
// keeps the candidate (it is not the reader).
bool other_than_reader(std::string_view reader_name, std::string_view reader_first, std::string_view candidate);
// The names in a "with" text (split at " and ", then ',', then " & ",
// trimmed) other than the user's; none when there is no text or no other
// name in it.
std::optional<std::vector<std::string>> join_names(std::optional<std::string_view> with, std::string_view user_name);

// The people a meeting loop is with: its contact, else the rest of a
// "Call with " description, without the user; none when neither is there
// (an empty list when there is text but no other name).
std::optional<std::vector<std::string>> loop_names(const storage::Task& loop, std::string_view user_name);
// Meeting loops naming people first, then the older first.
bool meeting_loop_order(const storage::Task& a, const storage::Task& b, std::string_view user_name);

// What a booking is matched by: its start, the people it names (none when
// nobody) and its title.
struct MeetingQuery {
  int64_t start = 0;
  std::optional<std::vector<std::string>> people;
  std::string title;
};
// The first open meeting loop within 20 minutes of the start whose people
// agree with the query.
std::optional<storage::Task> same_meeting_loop(const std::vector<storage::Task>& loops, const MeetingQuery& query,
                                               std::string_view user_name);
// The matcher for one booking (its title given lower-cased): a loop whose
// deadline lies more than 20 minutes and at most 14 days from the start,
// about the same people when both sides name some (a loop whose names were
// all the user's own is no candidate), else with the booking's title.
BookingMatcher booking_moves_loop(MeetingQuery booking, std::string user_name, std::string lowered_title);
// The open meeting loop left at the earlier time of a booking that moved
// (more than 20 minutes and at most 14 days away), the nearest one.
std::optional<storage::Task> moved_meeting_loop(std::vector<storage::Task> loops, const MeetingQuery& query,
                                                std::string_view user_name, std::string_view lowered_title);

// A gap between two meeting times that looks like a move rather than the
// next occurrence of a series (whole days, give or take 5 minutes).
bool is_move_like(int64_t gap_ms);
// "Fri 16 Oct, 3:30 PM" in local time.
std::string meeting_label(int64_t start_ms);

// ---- Upkeep ----

// Archives seen mail items past their keep time; tells the windows.
void retention_sweep(shell::App& app);
// Books the meeting of an invitation or acceptance subject line; true when
// loops changed.
bool invitation_replies(const storage::Storage& store, std::string_view app_name, int64_t source_event_id,
                        std::string_view text, int64_t now);
// Opens, moves or cancels the booking's meeting loop, or fills in its
// contact. `source_event_id` is given for mail only.
bool apply_calendar_booking(const storage::Storage& store, std::string_view app_name,
                            std::optional<int64_t> source_event_id, std::string_view source_text,
                            const Booking& booking, int64_t now);
std::optional<storage::Task> find_earlier_meeting(const storage::Storage& store, const Booking& booking,
                                                  std::string_view user_name);
bool same_meeting(const storage::Task& a, const storage::Task& b, std::string_view user_name);
// The same repair as the meeting brief runs it before its briefs, now;
// whether any loop was restored or dismissed.
bool restore_moved_meetings(const storage::Storage& store);

// ---- Classification ----

struct MailRow {
  std::string sender;
  std::string text;
  int64_t ts_utc = 0;
};

// The triage prompt's version (FNV-1a 64 of its bytes, 16 hex digits).
std::string prompt_version();

// What the classification job reaches above the relay, given by the job
// dispatcher.
struct ClassifyServices {
  // The deadline a date phrase names, against a reference time.
  std::function<std::optional<int64_t>(std::string_view label, int64_t reference_ms)> deadline_from_label;
  // Runs after meeting loops changed.
  std::function<void()> after_loops_changed;
};

// The "classify_mail" job.
Result<void> classify_batch(shell::App& app, const nlohmann::json& payload, const ClassifyServices& services);
// Queues the rows as classify_mail jobs of at most 20 rows each.
void queue_classify(const storage::Storage& store, int64_t source_event_id, std::string_view app_name,
                    std::optional<std::string_view> account_id, std::optional<std::string_view> site,
                    const std::vector<MailRow>& rows);
// Re-judges the last week's unkept mail once per prompt version.
void reclassify_for_rules(const storage::Storage& store);
// The fallback summary of a row: its first sentence, or a cut near 140 bytes.
std::string excerpt(std::string_view text);
// The local UTC offset now, "+05:30".
std::string utc_offset_text(int64_t now_ms);

}  // namespace mail
