#pragma once
// Birthdays and anniversaries as people say them ("12th of March", "mar 12",
// "1990-03-12"): reading a month and a day out of the remembered text.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
class App;
}
namespace storage {
class Storage;
struct KnownDate;
}  // namespace storage

namespace remembered_dates {

struct MonthDay {
  uint32_t month;  // 1..12
  uint32_t day;    // 1..31, a real day in a leap year
  bool operator==(const MonthDay&) const = default;
};

// A month named in full or by a prefix of at least three letters and a day
// number ("12", "12th"); dashed numbers are tried first. Nothing when the
// first day number found does not make a real day with that month.
std::optional<MonthDay> parse_month_day(std::string_view text);

// "YYYY-MM-DD" or "MM-DD" (the year is not read).
std::optional<MonthDay> parse_dashed_month_day(std::string_view text);

// "MM-DD" or "YYYY-MM-DD" as (month, day) numbers, unchecked; none for
// another number of parts or a part that is not a whole number.
std::optional<std::pair<uint32_t, uint32_t>> numeric_month_day(std::string_view text);

// One housekeeping pass: a loop to wish the person well for every
// remembered birthday or anniversary that falls today or tomorrow, once per
// date and person.
void tick(shell::App& app);
// The same over the given rows at `now_ms`; how many loops were added.
int tick_rows(shell::App& app, const storage::Storage& storage, const std::vector<storage::KnownDate>& rows,
              int64_t now_ms);

}  // namespace remembered_dates
