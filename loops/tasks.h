#pragma once
// The loop engine's work on loops: deadline words to instants, promises
// found in captured text, the one guarded way a found promise becomes a
// loop, the extraction pass over captured events, reminders and snooze
// wake-up.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notch.h"
#include "core/result.h"
#include "core/timeref.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct Task;
}

namespace tasks {

// Window events of the application handle in the notch's form.
notch::EmitFn emitter(shell::App& app);

// ---- Deadline phrases ----

// The label as a whole, then ever shorter leading runs of its words; the
// first that resolves wins.
std::optional<int64_t> deadline_ts_from_label(std::string_view label, int64_t now_ms);
// One attempt on the whole text.
std::optional<int64_t> resolve_deadline_phrase(std::string_view label, int64_t now_ms);

struct ClockTime {
  uint32_t hour = 0;
  uint32_t minute = 0;
  bool operator==(const ClockTime&) const = default;
};
std::optional<ClockTime> parse_clock_time(std::string_view word);
std::optional<timeref::Date> parse_date_words(const std::vector<std::string>& words, const timeref::Date& today);
std::optional<uint32_t> day_of_month_word(std::string_view word);
using timeref::month_number;
timeref::Date weekday_on_or_after(const timeref::Date& date, uint32_t weekday);
timeref::Date last_day_of_month(const timeref::Date& date);
// A day/month[/year] word that names a real date ("5/3", "5-3-25").
std::optional<timeref::Date> numeric_date_word(std::string_view word, const timeref::Date& today);
// The leading word groups the grammar removes ("due by ", "the ", ...), in
// the order they are tried.
std::span<const std::string_view> deadline_leading_groups();
// A word of one of the grammar's whole texts (a no-deadline text, an alias
// or a fixed phrase).
bool is_fixed_phrase_word(std::string_view lowered_word);
bool is_misspelt_tomorrow(std::string_view word);
std::string fix_misspelt_tomorrow(std::string_view word);
// Words from..to joined with single spaces.
std::string join_words(const std::vector<std::string>& words, size_t from = 0, size_t to = std::string::npos);
// The text without its trailing run of the given characters.
std::string_view strip_trailing(std::string_view s, std::string_view chars);
using timeref::local_date_of;
// 23:59 local time on the date; none in a daylight-saving gap.
std::optional<int64_t> end_of_local_day(const timeref::Date& date);

// Start-up: labels read again against each loop's creation time (once per
// database), and labels without a time given one (every start).
void reread_deadlines(const storage::Storage& storage);

// ---- Extraction request and reply ----

extern const std::string_view NO_DASH_RULE;
// The system texts of the two requests.
extern const std::string_view kExtractionPrompt;
extern const std::string_view kMentionPrompt;

struct ExtractedTask {
  std::optional<int64_t> deadline_ts;
  std::string task;
  std::string confidence;  // "high" or "low"
  std::optional<std::string> deadline;
  std::optional<std::string> reason;
  std::optional<std::string> source_line;
};

// The text itself when it has at most max_chars characters; else its last
// max_chars characters, starting after the tail's first line break when
// that break is not the tail's last character.
std::string tail_chars(std::string_view text, size_t max_chars);

Result<std::vector<ExtractedTask>> extract_tasks(std::string_view text, int64_t reference_ms);
Result<std::vector<ExtractedTask>> extract_mention_task(std::string_view text, int64_t reference_ms);
// Never fails: an unreadable reply gives no candidates.
std::vector<ExtractedTask> parse_extraction_reply(std::string_view reply, int64_t reference_ms);

// ---- Adding an extracted loop ----

// Verdicts of the broadcast test kept for one pass, so a snippet shared by
// several candidates is judged once.
class SnippetVerdicts {
 public:
  std::optional<bool> get(std::string_view snippet) const;
  void put(std::string_view snippet, bool verdict);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool, std::less<>> verdicts_;
};

// The one way a found promise becomes an open loop; nothing when a guard
// dropped it. `verdicts` (optional) shares broadcast verdicts across the
// candidates of one pass.
std::optional<std::string> add_extracted_task(shell::App& app, const storage::Storage& storage, ExtractedTask candidate,
                                              std::optional<int64_t> source_event_id,
                                              std::optional<std::string> source_session_id,
                                              std::string_view source_app_name,
                                              std::optional<std::string> source_window_title,
                                              std::string_view snippet, std::optional<int64_t> created_at,
                                              std::optional<std::string> site,
                                              SnippetVerdicts* verdicts = nullptr);

// ---- Reminders and snooze wake-up ----

// One housekeeping cycle's reminders: snoozed loops back on the list,
// notices for loops whose deadline is near or past.
void remind_due_tasks(shell::App& app);
// Shows one reminded loop in the voice overlay; the windows layer sets it at
// start-up. Unset, a reminder reaches only the notch.
void set_reminder_shower(std::function<void(shell::App&, const storage::Task&)> show);

}  // namespace tasks
