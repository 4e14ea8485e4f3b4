#pragma once
// The one time phrase a question names ("yesterday", "pichle hafte",
// "in march"), as a window of epoch milliseconds in local time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace timeref {

struct Date {
  int32_t year;
  uint32_t month;  // 1..12
  uint32_t day;    // 1..31
  bool operator==(const Date&) const = default;
};

struct TimeWindow {
  std::string phrase;
  int64_t start_ms;
  int64_t end_ms;  // exclusive, or now for windows that run until now
};

struct TimedQuestion {
  std::string question;
  std::optional<TimeWindow> window;
};

// Never fails: anything it cannot read gives no window and the trimmed question.
TimedQuestion window_for_question(std::string_view question, int64_t now_ms);

// Epoch ms of a local wall-clock time; nothing for an invalid time or one
// that falls in a daylight-saving gap; the earlier instant of a repeated hour.
std::optional<int64_t> local_time_on(const Date& date, uint32_t hour, uint32_t minute);

// Epoch ms of the start of the local day holding `now_ms`: its midnight, or
// where midnight falls in a daylight-saving gap, the day's first valid
// minute; the earlier instant of a repeated midnight. Nothing when the time
// cannot be read as a local date.
std::optional<int64_t> local_day_start(int64_t now_ms);

// A date written exactly as YYYY-MM-DD that exists in the calendar
// ("2025-02-30" and trailing text are refused).
std::optional<Date> parse_iso_date(std::string_view text);

// The month a lower-cased word names by its first three letters ("sept.",
// "march,"); trailing '.' and ',' are ignored; shorter words name none.
std::optional<uint32_t> month_number(std::string_view word);
// The local calendar date of an instant.
std::optional<Date> local_date_of(int64_t ms);

// 0 (Monday) to 6 (Sunday); trailing '.' and ',' are ignored; case kept.
std::optional<uint32_t> weekday_from_word(std::string_view word);

// Calendar arithmetic on day numbers (days since 1970-01-01).
// Whether the date exists (years -100000..100000).
bool date_exists(const Date& date);
int64_t day_number_of(const Date& date);
// The date of a day number; nothing when its year is beyond -100000..100000.
std::optional<Date> date_of_day_number(int64_t day_number);
// 0 (Monday) to 6 (Sunday).
uint32_t weekday_of(const Date& date);

// RFC 3339 text (YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM)) to epoch ms; none
// when it does not read.
std::optional<int64_t> parse_rfc3339(std::string_view text);

}  // namespace timeref
