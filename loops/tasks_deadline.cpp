// Deadline words ("by 5pm", "next friday", "kal", "5/3") to local instants.
// Pure text handling plus the local time zone; every word outside the
// grammar, every daylight-saving gap and every overflowing count gives none.
#include <time.h>

#include <array>
#include <charconv>
#include <set>
#include <span>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace tasks {
namespace {

using timeref::Date;
using Words = std::vector<std::string>;

constexpr int64_t kDayMs = 86'400'000;

Words split_spaces(std::string_view s) {
  Words out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string join(const Words& words, size_t from = 0, size_t to = std::string::npos) {
  return join_words(words, from, to);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

template <class T>
std::optional<T> parse_signed(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string join_words(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string out;
  to = std::min(to, words.size());
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out += words[i];
  }
  return out;
}

std::string_view strip_trailing(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

namespace {

// The date n days on, with checked arithmetic.
std::optional<Date> plus_days(const Date& d, int64_t n) {
  int64_t day = 0;
  if (__builtin_add_overflow(timeref::day_number_of(d), n, &day)) return std::nullopt;
  return timeref::date_of_day_number(day);
}

std::optional<int64_t> at(const std::optional<Date>& d, uint32_t hour, uint32_t minute) {
  if (!d) return std::nullopt;
  return timeref::local_time_on(*d, hour, minute);
}
std::optional<int64_t> eod(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return end_of_local_day(*d);
}

constexpr std::array<std::string_view, 12> kNoDeadline = {
    "-",       "na",          "n/a",           "none",          "unknown",        "no date",
    "unspecified", "no deadline", "not specified", "not mentioned", "none mentioned", "no deadline mentioned"};

// Longer groups before the shorter ones that begin the same way.
constexpr std::array<std::string_view, 16> kLeading = {
    "due by ", "due on ",       "due ",           "by the ",    "before the ", "by ",    "before ", "on or before ",
    "no later than ", "latest by ", "on ", "till ", "until ", "til ", "at ", "the "};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"kl", "tomorrow"},
    {"kal", "tomorrow"},
    {"aj", "today"},
    {"aaj", "today"},
    {"thodi der", "today"},
    {"thodi der me", "today"},
    {"thodi der mein", "today"},
    {"abhi", "now"},
    {"turant", "now"},
    {"aj raat", "tonight"},
    {"aaj raat", "tonight"},
    {"aj ratri", "tonight"},
    {"aaj ratri", "tonight"},
    {"raat tak", "tonight"},
    {"kal subah", "tomorrow morning"},
    {"kal morning", "tomorrow morning"},
    {"kal sham", "tomorrow evening"},
    {"kal shaam", "tomorrow evening"},
    {"kal raat", "tomorrow evening"},
    {"kal evening", "tomorrow evening"},
    {"is week", "this week"},
    {"is hafte", "this week"},
    {"agle hafte", "next week"},
    {"next hafte", "next week"},
    {"month ke end", "end of month"},
    {"mahine ke end", "end of month"},
    {"parso", "in 2 days"},
    {"parson", "in 2 days"},
    {"do din me", "in 2 days"},
    {"do din mein", "in 2 days"},
    {"teen din me", "in 3 days"},
    {"teen din mein", "in 3 days"},
    {"char din me", "in 4 days"},
    {"char din mein", "in 4 days"},
    {"ek week me", "in 7 days"},
    {"ek hafte me", "in 7 days"},
    {"ek hafte mein", "in 7 days"},
};

enum class Fixed { Today, Tomorrow, TomorrowMorning, TomorrowEvening, ThisWeek, NextWeek, Weekend, MonthEnd };

constexpr std::pair<std::string_view, Fixed> kPhrases[] = {
    {"today", Fixed::Today},
    {"tonight", Fixed::Today},
    {"now", Fixed::Today},
    {"asap", Fixed::Today},
    {"eod", Fixed::Today},
    {"urgent", Fixed::Today},
    {"urgently", Fixed::Today},
    {"immediately", Fixed::Today},
    {"right away", Fixed::Today},
    {"end of day", Fixed::Today},
    {"end of the day", Fixed::Today},
    {"end of today", Fixed::Today},
    {"tomorrow", Fixed::Tomorrow},
    {"tmr", Fixed::Tomorrow},
    {"tmrw", Fixed::Tomorrow},
    {"end of tomorrow", Fixed::Tomorrow},
    {"tomorrow morning", Fixed::TomorrowMorning},
    {"first thing tomorrow", Fixed::TomorrowMorning},
    {"tomorrow evening", Fixed::TomorrowEvening},
    {"tomorrow night", Fixed::TomorrowEvening},
    {"this week", Fixed::ThisWeek},
    {"eow", Fixed::ThisWeek},
    {"end of week", Fixed::ThisWeek},
    {"end of this week", Fixed::ThisWeek},
    {"end of the week", Fixed::ThisWeek},
    {"next week", Fixed::NextWeek},
    {"end of next week", Fixed::NextWeek},
    {"weekend", Fixed::Weekend},
    {"the weekend", Fixed::Weekend},
    {"this weekend", Fixed::Weekend},
    {"month end", Fixed::MonthEnd},
    {"eom", Fixed::MonthEnd},
    {"end of month", Fixed::MonthEnd},
    {"end of the month", Fixed::MonthEnd},
};

std::optional<int64_t> fixed_instant(Fixed f, const Date& today) {
  constexpr uint32_t kFriday = 4, kSunday = 6;
  switch (f) {
    case Fixed::Today:
      return eod(today);
    case Fixed::Tomorrow:
      return eod(plus_days(today, 1));
    case Fixed::TomorrowMorning:
      return at(plus_days(today, 1), 9, 0);
    case Fixed::TomorrowEvening:
      return at(plus_days(today, 1), 18, 0);
    case Fixed::ThisWeek:
      return eod(weekday_on_or_after(today, kFriday));
    case Fixed::NextWeek:
      return eod(plus_days(weekday_on_or_after(today, kFriday), 7));
    case Fixed::Weekend:
      return eod(weekday_on_or_after(today, kSunday));
    case Fixed::MonthEnd:
      return eod(last_day_of_month(today));
  }
  return std::nullopt;
}

// Step 5: "5 pm" -> "5pm", "5:30 p.m." -> "5:30pm".
std::string glue_am_pm(std::string_view text) {
  Words words = split_spaces(text);
  Words out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool clockish = !w.empty() && w[0] >= '0' && w[0] <= '9' &&
                    w.find_first_not_of("0123456789:") == std::string::npos;
    if (clockish && i + 1 < words.size()) {
      std::string_view next = strip_trailing(words[i + 1], ",!?");
      if (next == "am" || next == "a.m" || next == "a.m.") {
        out.push_back(w + "am");
        ++i;
        continue;
      }
      if (next == "pm" || next == "p.m" || next == "p.m.") {
        out.push_back(w + "pm");
        ++i;
        continue;
      }
    }
    out.push_back(w);
  }
  return join(out);
}

// Step 9: "in N units [at clock]". Never goes on to the word rules.
std::optional<int64_t> counted(const Words& words, int64_t now_ms, const Date& today) {
  if (words.size() < 3) return std::nullopt;
  const std::string& c = words[1];
  std::optional<int64_t> count;
  if (c == "a" || c == "an" || c == "one")
    count = 1;
  else if (c == "two")
    count = 2;
  else if (c == "three")
    count = 3;
  else
    count = parse_signed<int64_t>(c);
  if (!count) return std::nullopt;
  std::string_view unit = strip_trailing(words[2], "s");
  auto plus_ms = [&](int64_t per) -> std::optional<int64_t> {
    int64_t delta = 0, out = 0;
    if (__builtin_mul_overflow(*count, per, &delta) || __builtin_add_overflow(now_ms, delta, &out))
      return std::nullopt;
    return out;
  };
  auto plus_whole_days = [&](int64_t per) -> std::optional<Date> {
    int64_t days = 0;
    if (__builtin_mul_overflow(*count, per, &days)) return std::nullopt;
    return plus_days(today, days);
  };
  if (unit == "hr" || unit == "hour") return plus_ms(3'600'000);
  if (unit == "min" || unit == "minute") return plus_ms(60'000);
  if (unit == "day") {
    auto date = plus_whole_days(1);
    for (size_t i = 3; i < words.size(); ++i)
      if (auto clock = parse_clock_time(words[i])) return at(date, clock->hour, clock->minute);
    return eod(date);
  }
  if (unit == "week") return eod(plus_whole_days(7));
  if (unit == "month") return eod(plus_whole_days(30));
  return std::nullopt;
}

// Step 10: a weekday, else a clock time, else a date.
std::optional<int64_t> from_words(const std::string& text, int64_t now_ms, const Date& today) {
  Words words = split_spaces(text);
  for (size_t i = 0; i < words.size(); ++i) {
    auto wd = timeref::weekday_from_word(words[i]);
    if (!wd) continue;
    Date date = weekday_on_or_after(today, *wd);
    std::optional<Date> day = date;
    if (words.front() == "next") day = plus_days(date, 7);
    for (size_t j = i + 1; j < words.size(); ++j)
      if (auto clock = parse_clock_time(words[j])) return at(day, clock->hour, clock->minute);
    return eod(day);
  }
  std::optional<ClockTime> clock;
  Words others;
  for (const auto& w : words) {
    auto c = parse_clock_time(w);
    if (c && !clock)
      clock = c;
    else if (!c)
      others.push_back(w);
  }
  if (clock) {
    const bool has_tomorrow = contains(text, "tomorrow");
    const bool named_day = has_tomorrow || contains(text, "today") || contains(text, "tonight");
    std::optional<Date> found;
    if (!others.empty() && !named_day) found = parse_date_words(others, today);
    if (found) return at(found, clock->hour, clock->minute);
    std::optional<Date> day = has_tomorrow ? plus_days(today, 1) : std::optional<Date>(today);
    auto inst = at(day, clock->hour, clock->minute);
    if (!named_day && inst && *inst < now_ms) return at(plus_days(*day, 1), clock->hour, clock->minute);
    return inst;
  }
  return eod(parse_date_words(words, today));
}

}  // namespace

std::optional<int64_t> end_of_local_day(const Date& date) { return timeref::local_time_on(date, 23, 59); }

Date weekday_on_or_after(const Date& date, uint32_t weekday) {
  const uint32_t have = timeref::weekday_of(date);
  const int64_t ahead = (static_cast<int64_t>(weekday) - have + 7) % 7;
  return plus_days(date, ahead).value_or(date);
}

Date last_day_of_month(const Date& date) {
  Date first_next = date.month == 12 ? Date{date.year + 1, 1, 1} : Date{date.year, date.month + 1, 1};
  return plus_days(first_next, -1).value_or(date);
}

std::optional<ClockTime> parse_clock_time(std::string_view word) {
  word = strip_trailing(word, ".,");
  std::optional<bool> pm;
  if (word.size() >= 2 && (word.ends_with("pm") || word.ends_with("am"))) {
    pm = word.ends_with("pm");
    word.remove_suffix(2);
  }
  std::string w = text::trim(word);
  if (w.empty()) return std::nullopt;
  const size_t colon = w.find(':');
  std::string_view hour_part = std::string_view(w).substr(0, colon);
  std::string_view minute_part = colon == std::string::npos ? std::string_view("0") : std::string_view(w).substr(colon + 1);
  auto hour = parse_unsigned<uint32_t>(hour_part);
  auto minute = parse_unsigned<uint32_t>(minute_part);
  if (!hour || !minute) return std::nullopt;
  if (pm) {
    if (*hour < 1 || *hour > 12) return std::nullopt;
    if (*hour == 12) *hour = 0;
    if (*pm) *hour += 12;
  } else if (colon == std::string::npos) {
    return std::nullopt;
  }
  if (*hour >= 24 || *minute >= 60) return std::nullopt;
  return ClockTime{*hour, *minute};
}

std::optional<uint32_t> day_of_month_word(std::string_view word) {
  word = strip_trailing(word, ".,");
  for (std::string_view suffix : {"st", "nd", "rd", "th"})
    if (word.ends_with(suffix)) {
      word.remove_suffix(2);
      break;
    }
  auto d = parse_unsigned<uint32_t>(word);
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  return d;
}

std::optional<Date> numeric_date_word(std::string_view w, const Date& today) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= w.size(); ++i)
    if (i == w.size() || w[i] == '/' || w[i] == '-') {
      pieces.push_back(w.substr(start, i - start));
      start = i + 1;
    }
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  auto day = day_of_month_word(pieces[0]);
  auto month = parse_unsigned<uint32_t>(pieces[1]);
  if (!day || !month) return std::nullopt;
  int64_t year = today.year;
  if (pieces.size() == 3)
    if (auto y = parse_signed<int32_t>(pieces[2])) year = *y < 100 ? int64_t{*y} + 2000 : *y;
  Date d{static_cast<int32_t>(year), *month, *day};
  if (year >= -100000 && year <= 100000 && timeref::date_exists(d)) return d;
  return std::nullopt;
}

std::optional<Date> parse_date_words(const std::vector<std::string>& words, const Date& today) {
  for (const auto& w : words)
    if (auto d = numeric_date_word(w, today)) return d;
  std::optional<uint32_t> month, day;
  for (const auto& w : words) {
    if (!month) month = month_number(w);
    if (!day) day = day_of_month_word(w);
  }
  if (!day) return std::nullopt;
  if (month) {
    Date d{today.year + (*month < today.month ? 1 : 0), *month, *day};
    if (!timeref::date_exists(d)) return std::nullopt;
    return d;
  }
  Date this_month{today.year, today.month, *day};
  if (timeref::date_exists(this_month) && timeref::day_number_of(this_month) >= timeref::day_number_of(today))
    return this_month;
  Date next = today.month == 12 ? Date{today.year + 1, 1, *day} : Date{today.year, today.month + 1, *day};
  if (!timeref::date_exists(next)) return std::nullopt;
  return next;
}

bool is_misspelt_tomorrow(std::string_view word) {
  std::string w = text::to_lower(word);
  if (w == "tomorrow" || w.size() < 6 || w.size() > 10) return false;
  if (!w.starts_with("tom") || !w.ends_with("w")) return false;
  return w.find_first_not_of("mortw") == std::string::npos;
}

std::string fix_misspelt_tomorrow(std::string_view word) {
  std::string_view core = strip_trailing(word, ",.!?");
  if (!is_misspelt_tomorrow(core)) return std::string(word);
  return "tomorrow" + std::string(word.substr(core.size()));
}

std::span<const std::string_view> deadline_leading_groups() { return kLeading; }

bool is_fixed_phrase_word(std::string_view word) {
  static const std::set<std::string, std::less<>> words = [] {
    std::set<std::string, std::less<>> out;
    auto add = [&](std::string_view phrase) {
      for (auto& w : split_spaces(phrase)) out.insert(std::move(w));
    };
    for (auto none : kNoDeadline) add(none);
    for (const auto& [from, to] : kAliases) add(from);
    for (const auto& [phrase, fixed] : kPhrases) add(phrase);
    return out;
  }();
  return words.find(word) != words.end();
}

std::optional<int64_t> resolve_deadline_phrase(std::string_view label, int64_t now_ms) {
  // 1: normalise.
  std::string t = join(text::split_white(text::to_lower(text::trim(label))));
  if (t.empty()) return std::nullopt;
  // 2
  for (auto none : kNoDeadline)
    if (t == none) return std::nullopt;
  // 3: leading words.
  for (bool changed = true; changed;) {
    changed = false;
    if (starts_with(t, "by end of ")) {
      t = "end of " + t.substr(10);
      changed = true;
      continue;
    }
    for (auto lead : kLeading)
      if (starts_with(t, lead)) {
        t.erase(0, lead.size());
        changed = true;
        break;
      }
  }
  // 4
  t = text::trim(strip_trailing(t, ".!,"));
  if (t.empty()) return std::nullopt;
  // 5, 6
  t = glue_am_pm(t);
  {
    Words words = split_spaces(t);
    for (auto& w : words) w = fix_misspelt_tomorrow(w);
    t = join(words);
  }
  auto today = local_date_of(now_ms);
  if (!today) return std::nullopt;
  // 7: aliases rewrite, phrases resolve.
  for (const auto& [from, to] : kAliases)
    if (t == from) {
      t = std::string(to);
      break;
    }
  for (const auto& [phrase, fixed] : kPhrases)
    if (t == phrase) return fixed_instant(fixed, *today);
  // 8, 9
  if (starts_with(t, "within ")) t = "in " + t.substr(7);
  if (starts_with(t, "in ")) return counted(split_spaces(t), now_ms, *today);
  // 10
  return from_words(t, now_ms, *today);
}

std::optional<int64_t> deadline_ts_from_label(std::string_view label, int64_t now_ms) {
  if (auto whole = resolve_deadline_phrase(label, now_ms)) return whole;
  Words words = text::split_white(label);
  for (size_t n = words.size(); n-- > 1;)
    if (auto ts = resolve_deadline_phrase(join(words, 0, n), now_ms)) return ts;
  return std::nullopt;
}

namespace {

// "5 pm", "9 a.m.": a digit-led word followed by a separate am/pm word.
bool has_spaced_am_pm(std::string_view label) {
  Words words = text::split_white(text::to_lower(label));
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].empty() || words[i][0] < '0' || words[i][0] > '9') continue;
    std::string_view next = strip_trailing(words[i + 1], "!,.");
    if (next == "am" || next == "pm" || next == "a.m" || next == "p.m") return true;
  }
  return false;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

void reread_deadlines(const storage::Storage& storage) {
  if (storage.get_string_setting("deadline_reread_v1") != "true") {
    std::vector<std::pair<std::string, int64_t>> changes;
    for (const auto& row : storage::open_task_deadline_labels(storage)) {
      if (blank(row.deadline_label)) continue;
      auto ts = deadline_ts_from_label(row.deadline_label, row.created_at);
      if (!ts) continue;
      const bool spaced = has_spaced_am_pm(row.deadline_label);
      bool write = false;
      if (!row.deadline_ts)
        write = spaced;
      else if (*row.deadline_ts != *ts)
        write = spaced || *row.deadline_ts == *ts - kDayMs;
      if (write) changes.emplace_back(row.id, *ts);
    }
    storage::set_task_deadline_ts(storage, changes);
    vlog::info("tasks", "deadlines read again: {} changed", changes.size());
    storage.set_bool_setting("deadline_reread_v1", true);
  }
  std::vector<std::pair<std::string, int64_t>> resolved;
  int64_t read = 0;
  for (const auto& row : storage::tasks_missing_deadline_ts(storage)) {
    if (blank(row.deadline_label)) continue;
    ++read;
    if (auto ts = deadline_ts_from_label(row.deadline_label, row.created_at)) resolved.emplace_back(row.id, *ts);
  }
  storage::set_task_deadline_ts(storage, resolved);
  if (read > 0) vlog::info("tasks", "deadline backfill: {}/{} resolved", resolved.size(), read);
}

}  // namespace tasks
