#include "core/timeref.h"

#include <time.h>

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "core/text.h"

namespace timeref {
namespace {

using Words = std::vector<std::string>;

constexpr std::array kPastCues = {"what did", "what happened", "did", "was", "were", "had", "kya hua", "kya kiya",
                                  "kya bheja", "kya bola", "tha", "thi", "kiya", "bheja", "bola", "hua"};
constexpr std::array kFutureCues = {"will", "should", "tomorrow", "karna", "hai kya",
                                    "hoga", "remind", "deadline", "by", "before"};

constexpr std::pair<const char*, const char*> kRewrites[] = {
    {"pichle hafte", "last week"},   {"pichhle hafte", "last week"},  {"pichle week", "last week"},
    {"last hafte", "last week"},     {"pichle mahine", "last month"}, {"pichle month", "last month"},
    {"pichle saal", "last year"},    {"pichle year", "last year"},    {"is hafte", "this week"},
    {"is week", "this week"},        {"is mahine", "this month"},     {"is month", "this month"},
    {"kal subah", "yesterday morning"}, {"kal shaam", "yesterday evening"}, {"kal sham", "yesterday evening"},
    {"kal raat", "yesterday evening"},  {"aaj subah", "this morning"},      {"aj subah", "this morning"},
    {"aaj shaam", "this evening"},   {"aaj raat", "this evening"},    {"parso", "day before yesterday"},
    {"parson", "day before yesterday"}, {"kal", "yesterday"},        {"kl", "yesterday"},
    {"aaj", "today"},                {"aj", "today"},                 {"subah", "morning"},
    {"shaam", "evening"},            {"sham", "evening"},             {"raat", "evening"},
    {"din pehle", "days ago"},       {"din pahle", "days ago"},       {"hafte pehle", "weeks ago"},
    {"hafte pahle", "weeks ago"},    {"mahine pehle", "months ago"},  {"mahine pahle", "months ago"},
    {"saal pehle", "years ago"},     {"saal pahle", "years ago"},     {"pichle", "last"},
    {"pichhle", "last"},             {"din", "days"},                 {"hafte", "weeks"},
    {"mahine", "months"},            {"saal", "years"},
};

constexpr std::pair<const char*, uint32_t> kNumberWords[] = {
    {"a", 1},    {"an", 1},     {"one", 1},   {"two", 2},   {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6},
    {"seven", 7}, {"eight", 8}, {"nine", 9},  {"ten", 10},  {"ek", 1},    {"do", 2},   {"teen", 3}, {"char", 4},
    {"paanch", 5}, {"panch", 5}, {"chhe", 6}, {"che", 6},   {"saat", 7},  {"aath", 8}, {"nau", 9},  {"das", 10},
};

constexpr std::array kMonthWords = {"jan",  "feb",   "mar",   "apr",    "may",     "jun",      "jul",     "aug",
                                    "sep",  "oct",   "nov",   "dec",    "june",    "july",     "sept",    "march",
                                    "april", "august", "january", "october", "february", "november", "december",
                                    "september"};
constexpr std::array kMonthPrefixes = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

constexpr std::pair<const char*, uint32_t> kWeekdays[] = {
    {"mon", 0},  {"monday", 0},  {"tue", 1},      {"tues", 1},   {"tuesday", 1}, {"wed", 2},
    {"wednesday", 2}, {"thu", 3}, {"thurs", 3},   {"thursday", 3}, {"fri", 4},   {"friday", 4},
    {"sat", 5},  {"saturday", 5}, {"sun", 6},     {"sunday", 6},
};

enum class Unit { Day, Week, Month, Year };

// --- calendar arithmetic on day numbers (days since 1970-01-01) ---

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Date civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int32_t>(y + (m <= 2)), m, d};
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid(int64_t y, uint32_t m, uint32_t d) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || y < -100000 || y > 100000) return false;
  return d <= kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

int64_t day_number(const Date& d) { return days_from_civil(d.year, d.month, d.day); }
Date add_days(const Date& d, int64_t n) { return civil_from_days(day_number(d) + n); }
uint32_t weekday(const Date& d) {
  const int64_t z = day_number(d);
  return static_cast<uint32_t>(((z + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}
bool before(const Date& a, const Date& b) { return day_number(a) < day_number(b); }

// The first day of the month `back` months before (year, month).
Date months_back(int32_t year, uint32_t month, int64_t back) {
  const int64_t idx = static_cast<int64_t>(year) * 12 + (month - 1) - back;
  const int64_t y = idx >= 0 ? idx / 12 : (idx - 11) / 12;
  return Date{static_cast<int32_t>(y), static_cast<uint32_t>(idx - y * 12 + 1), 1};
}

std::optional<int64_t> midnight(const Date& d) { return local_time_on(d, 0, 0); }

std::optional<TimeWindow> span(std::optional<int64_t> start, std::optional<int64_t> end) {
  if (!start || !end) return std::nullopt;
  return TimeWindow{"", *start, *end};
}

std::optional<TimeWindow> day_window(const Date& d) { return span(midnight(d), midnight(add_days(d, 1))); }

std::optional<TimeWindow> month_of(int32_t year, uint32_t month) {
  const Date first{year, month, 1};
  return span(midnight(first), midnight(months_back(year, month, -1)));
}

std::optional<TimeWindow> year_of(int32_t year) { return span(midnight({year, 1, 1}), midnight({year + 1, 1, 1})); }

std::optional<TimeWindow> until_now(std::optional<int64_t> start, int64_t now_ms) {
  if (!start) return std::nullopt;
  return TimeWindow{"", *start, std::max(now_ms, *start + 1)};
}

// --- word readers ---

bool in_list(std::string_view w, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (w == x) return true;
  return false;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int32_t> parse_signed(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int32_t v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> month_word(std::string_view w) {
  bool known = false;
  for (const char* m : kMonthWords) known = known || w == m;
  if (!known) return std::nullopt;
  for (size_t i = 0; i < kMonthPrefixes.size(); ++i)
    if (w.substr(0, 3) == kMonthPrefixes[i]) return static_cast<uint32_t>(i + 1);
  return std::nullopt;
}

std::optional<uint32_t> weekday_word(std::string_view w) {
  for (const auto& [name, n] : kWeekdays)
    if (w == name) return n;
  return std::nullopt;
}

std::optional<uint32_t> count_word(std::string_view w) {
  if (auto n = parse_unsigned<uint32_t>(w)) {
    if (*n >= 1 && *n <= 365) return n;
    return std::nullopt;
  }
  for (const auto& [name, n] : kNumberWords)
    if (w == name) return n;
  return std::nullopt;
}

std::optional<Unit> unit_word(std::string_view w) {
  if (w == "day" || w == "days") return Unit::Day;
  if (w == "week" || w == "weeks") return Unit::Week;
  if (w == "month" || w == "months") return Unit::Month;
  if (w == "year" || w == "years") return Unit::Year;
  return std::nullopt;
}

std::optional<uint32_t> day_of_month(std::string_view w) {
  for (const char* suffix : {"st", "nd", "rd", "th"}) {
    if (w.size() >= 2 && w.substr(w.size() - 2) == suffix) {
      w.remove_suffix(2);
      break;
    }
  }
  auto n = parse_unsigned<uint32_t>(w);
  if (n && *n >= 1 && *n <= 31) return n;
  return std::nullopt;
}

std::optional<int32_t> year_word(std::string_view w) {
  auto n = parse_unsigned<uint32_t>(w);
  if (n && *n >= 1990 && *n <= 2099) return static_cast<int32_t>(*n);
  return std::nullopt;
}

bool all_digits(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

// This year's date when valid and before today, else last year's.
std::optional<Date> recent(const Date& today, uint32_t month, uint32_t day) {
  if (valid(today.year, month, day)) {
    Date d{today.year, month, day};
    if (before(d, today)) return d;
  }
  if (valid(today.year - 1, month, day)) return Date{today.year - 1, month, day};
  return std::nullopt;
}

std::optional<Date> date_from_two(std::string_view a, std::string_view b, const Date& today) {
  const auto day_of = [](std::string_view w) -> std::optional<uint32_t> {
    if (all_digits(w) && w.size() > 2) return std::nullopt;
    return day_of_month(w);
  };
  if (auto m = month_word(a)) {
    if (auto d = day_of(b)) return recent(today, *m, *d);
  }
  if (auto m = month_word(b)) {
    if (auto d = day_of(a)) return recent(today, *m, *d);
  }
  return std::nullopt;
}

std::optional<Date> date_from_one(std::string_view w, const Date& today) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= w.size(); ++i) {
    if (i == w.size() || w[i] == '/' || w[i] == '-') {
      parts.push_back(w.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() == 3 && parts[0].size() == 4) {
    auto y = parse_signed(parts[0]);
    auto m = parse_unsigned<uint32_t>(parts[1]);
    auto d = parse_unsigned<uint32_t>(parts[2]);
    if (!y || !m || !d || *m > 12 || *d > 31 || !valid(*y, *m, *d)) return std::nullopt;
    Date date{*y, *m, *d};
    if (!before(date, today)) return std::nullopt;
    return date;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  auto d = day_of_month(parts[0]);
  auto m = parse_unsigned<uint32_t>(parts[1]);
  if (!d || !m || *m < 1 || *m > 12) return std::nullopt;
  if (parts.size() == 3) {
    if (auto y = parse_unsigned<uint32_t>(parts[2]); y && *y <= 100000) {
      const int32_t year = static_cast<int32_t>(*y < 100 ? *y + 2000 : *y);
      if (!valid(year, *m, *d)) return std::nullopt;
      return Date{year, *m, *d};
    }
  }
  return recent(today, *m, *d);
}

std::optional<Date> last_weekday(const Date& today, uint32_t wd) {
  for (int back = 1; back <= 7; ++back) {
    Date d = add_days(today, -back);
    if (weekday(d) == wd) return d;
  }
  return std::nullopt;
}

std::optional<TimeWindow> part_of_day(const Date& date, std::string_view word, int64_t now_ms) {
  std::optional<int64_t> start, natural_end;
  if (word == "morning") {
    start = local_time_on(date, 5, 0);
    natural_end = local_time_on(date, 12, 0);
  } else if (word == "afternoon") {
    start = local_time_on(date, 12, 0);
    natural_end = local_time_on(date, 17, 0);
  } else if (word == "evening" || word == "night" || word == "tonight") {
    start = local_time_on(date, 17, 0);
    natural_end = midnight(add_days(date, 1));
  }
  if (!start || !natural_end) return std::nullopt;
  return TimeWindow{"", *start, std::min(std::max(now_ms, *start + 1), *natural_end)};
}

std::optional<TimeWindow> month_window(uint32_t month, const Date& today) {
  const int32_t year = month > today.month ? today.year - 1 : today.year;
  return month_of(year, month);
}

Date monday_of(const Date& d) { return add_days(d, -static_cast<int64_t>(weekday(d))); }

// --- patterns ---

struct Ctx {
  const Date& today;
  int64_t now_ms;
};

bool is_last(std::string_view w) { return w == "last" || w == "past" || w == "previous"; }
bool is_part(std::string_view w) { return w == "morning" || w == "afternoon" || w == "evening"; }

std::optional<TimeWindow> three(const std::string& a, const std::string& b, const std::string& c, const Ctx& x) {
  const Date& today = x.today;
  if (a == "day" && b == "before" && c == "yesterday")
    return span(midnight(add_days(today, -2)), midnight(add_days(today, -1)));
  if (a == "earlier" && b == "this" && is_part(c)) return part_of_day(today, c, x.now_ms);
  if (c == "ago" || c == "back" || c == "earlier") {
    auto n = count_word(a);
    auto u = unit_word(b);
    if (!n || !u) return std::nullopt;
    switch (*u) {
      case Unit::Day:
        return day_window(add_days(today, -static_cast<int64_t>(*n)));
      case Unit::Week: {
        Date monday = monday_of(add_days(today, -7 * static_cast<int64_t>(*n)));
        return span(midnight(monday), midnight(add_days(monday, 7)));
      }
      case Unit::Month: {
        Date first = months_back(today.year, today.month, *n);
        return month_of(first.year, first.month);
      }
      case Unit::Year:
        return year_of(today.year - static_cast<int32_t>(*n));
    }
  }
  if (is_last(a)) {
    auto n = count_word(b);
    auto u = unit_word(c);
    if (n && u) {
      std::optional<int64_t> start;
      switch (*u) {
        case Unit::Day:
          start = midnight(add_days(today, -static_cast<int64_t>(*n)));
          break;
        case Unit::Week:
          start = midnight(add_days(today, -7 * static_cast<int64_t>(*n)));
          break;
        case Unit::Month:
          start = midnight(months_back(today.year, today.month, *n));
          break;
        case Unit::Year: {
          const int32_t y = today.year - static_cast<int32_t>(*n);
          start = valid(y, today.month, today.day) ? midnight({y, today.month, today.day}) : midnight(today);
          break;
        }
      }
      return span(start, x.now_ms);
    }
  }
  if (a == "back" && b == "in") {
    if (auto y = year_word(c)) return year_of(*y);
  }
  if (a == "in" || a == "during") {
    auto m = month_word(b);
    auto y = year_word(c);
    if (m && y) return month_of(*y, *m);
  }
  if (a == "on") {
    if (auto d = date_from_two(b, c, today)) return day_window(*d);
  }
  return std::nullopt;
}

std::optional<TimeWindow> two(const std::string& a, const std::string& b, const Ctx& x) {
  const Date& today = x.today;
  const auto weekday_day = [&](uint32_t wd) -> std::optional<TimeWindow> {
    auto d = last_weekday(today, wd);
    return d ? day_window(*d) : std::nullopt;
  };
  if (a == "on") {
    if (auto wd = weekday_word(b)) return weekday_day(*wd);
  }
  if (a == "in" || a == "during") {
    if (auto m = month_word(b)) return month_window(*m, today);
    if (auto y = year_word(b)) return year_of(*y);
  }
  if (a == "this") {
    if (b == "week") return until_now(midnight(monday_of(today)), x.now_ms);
    if (b == "month") return until_now(midnight({today.year, today.month, 1}), x.now_ms);
    if (b == "year") return until_now(midnight({today.year, 1, 1}), x.now_ms);
    if (is_part(b)) return part_of_day(today, b, x.now_ms);
    if (auto wd = weekday_word(b)) return weekday_day(*wd);
  }
  if (is_last(a)) {
    if (b == "week") {
      Date monday = monday_of(today);
      return span(midnight(add_days(monday, -7)), midnight(monday));
    }
    if (b == "month") {
      Date prev = months_back(today.year, today.month, 1);
      return span(midnight(prev), midnight({today.year, today.month, 1}));
    }
    if (b == "year") return year_of(today.year - 1);
  }
  if (a == "last" && b == "night") return part_of_day(add_days(today, -1), "evening", x.now_ms);
  if (a == "last") {
    if (auto wd = weekday_word(b)) return weekday_day(*wd);
  }
  if (a == "earlier" && b == "today") return until_now(midnight(today), x.now_ms);
  if (a == "yesterday" && (is_part(b) || b == "night")) return part_of_day(add_days(today, -1), b, x.now_ms);
  if (auto m = month_word(a)) {
    if (auto y = year_word(b)) return month_of(*y, *m);
  }
  if (auto d = date_from_two(a, b, today)) return day_window(*d);
  if (a == "on") {
    if (auto d = date_from_one(b, today)) return day_window(*d);
  }
  return std::nullopt;
}

std::optional<TimeWindow> one(const std::string& w, const Ctx& x) {
  const Date& today = x.today;
  if (w == "today") return until_now(midnight(today), x.now_ms);
  if (w == "tonight") return part_of_day(today, "tonight", x.now_ms);
  if (w == "yesterday") return span(midnight(add_days(today, -1)), midnight(today));
  if (w.size() > 5) {
    if (auto wd = weekday_word(w)) {
      auto d = last_weekday(today, *wd);
      return d ? day_window(*d) : std::nullopt;
    }
  }
  if (w.size() >= 4) {
    if (auto m = month_word(w)) return month_window(*m, today);
  }
  if (auto d = date_from_one(w, today)) return day_window(*d);
  return std::nullopt;
}

struct Found {
  TimeWindow window;
  size_t start;
  size_t len;
};

std::optional<Found> best_phrase(const Words& words, const Date& today, int64_t now_ms) {
  const Ctx x{today, now_ms};
  std::optional<Found> best;
  for (size_t i = 0; i < words.size(); ++i) {
    for (size_t len = std::min<size_t>(words.size() - i, 5); len >= 1; --len) {
      if (best && len <= best->len) break;
      std::optional<TimeWindow> w;
      if (len == 3) w = three(words[i], words[i + 1], words[i + 2], x);
      if (len == 2) w = two(words[i], words[i + 1], x);
      if (len == 1) w = one(words[i], x);
      if (w) {
        std::string phrase;
        for (size_t k = i; k < i + len; ++k) phrase += (k > i ? " " : "") + words[k];
        w->phrase = std::move(phrase);
        best = Found{std::move(*w), i, len};
        break;
      }
    }
  }
  return best;
}

// --- text helpers ---

// Decodes one code point; invalid bytes count as one non-space unit.
uint32_t code_point_at(std::string_view s, size_t i, size_t* len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *len = n;
  return cp;
}

bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

Words split_ws(std::string_view s) {
  Words out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const uint32_t cp = code_point_at(s, i, &len);
    if (is_space(cp)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, len));
    }
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string trim_ws(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t len = 1;
    if (!is_space(code_point_at(s, b, &len))) break;
    b += len;
  }
  // Trailing: walk back over whole code points.
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 1;
    const uint32_t cp = code_point_at(s, start, &len);
    if (start + len != e || !is_space(cp)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string strip_punct(std::string_view w) {
  constexpr std::string_view kPunct = "!(),.:;?";
  size_t b = 0, e = w.size();
  while (b < e && kPunct.find(w[b]) != std::string_view::npos) ++b;
  while (e > b && kPunct.find(w[e - 1]) != std::string_view::npos) --e;
  return std::string(w.substr(b, e - b));
}

std::string padded(const Words& words) {
  std::string s = " ";
  for (size_t i = 0; i < words.size(); ++i) s += (i ? " " : "") + words[i];
  return s + " ";
}

template <size_t N>
bool has_phrase(const std::string& padded_text, const std::array<const char*, N>& phrases) {
  for (const char* p : phrases)
    if (padded_text.find(std::string(" ") + p + " ") != std::string::npos) return true;
  return false;
}

// Left-to-right, non-overlapping replacement of every occurrence.
std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

}  // namespace

std::optional<int64_t> local_time_on(const Date& date, uint32_t hour, uint32_t minute) {
  if (hour > 23 || minute > 59 || !valid(date.year, date.month, date.day)) return std::nullopt;
  // The wall-clock time read as if it were UTC; each offset the zone uses
  // around it gives one candidate instant. localtime_r, unlike mktime, does
  // not read the zone file again on every call.
  const int64_t wall = day_number(date) * 86'400 + static_cast<int64_t>(hour) * 3'600 + minute * 60;
  std::optional<int64_t> best;
  for (int64_t probe : {wall - 86'400, wall, wall + 86'400}) {
    const time_t pt = static_cast<time_t>(probe);
    struct tm around{};
    if (!localtime_r(&pt, &around)) continue;
    const time_t t = static_cast<time_t>(wall - around.tm_gmtoff);
    struct tm back{};
    if (!localtime_r(&t, &back)) continue;
    // Keep only readings that really show the asked wall-clock time.
    if (back.tm_year != date.year - 1900 || back.tm_mon != static_cast<int>(date.month) - 1 ||
        back.tm_mday != static_cast<int>(date.day) || back.tm_hour != static_cast<int>(hour) ||
        back.tm_min != static_cast<int>(minute) || back.tm_sec != 0)
      continue;
    const int64_t ms = static_cast<int64_t>(t) * 1000;
    if (!best || ms < *best) best = ms;
  }
  return best;
}

std::optional<int64_t> local_day_start(int64_t now_ms) {
  const time_t t = static_cast<time_t>(now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0));
  struct tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  const Date date{tm.tm_year + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday)};
  // Gaps last an hour or two; the day's own time is always a valid minute.
  for (uint32_t m = 0; m < 24 * 60; ++m)
    if (auto at = local_time_on(date, m / 60, m % 60)) return at;
  return std::nullopt;
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t from, size_t len) -> std::optional<uint32_t> {
    uint32_t n = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      n = n * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return n;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  Date date{static_cast<int32_t>(*y), *m, *d};
  if (!date_exists(date)) return std::nullopt;
  return date;
}

std::optional<uint32_t> weekday_from_word(std::string_view word) {
  while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return weekday_word(word);
}

TimedQuestion window_for_question(std::string_view question, int64_t now_ms) {
  TimedQuestion none{trim_ws(question), std::nullopt};

  int64_t secs = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
  const time_t t = static_cast<time_t>(secs);
  struct tm tm{};
  if (!localtime_r(&t, &tm)) return none;
  const Date today{tm.tm_year + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday)};

  const Words written = split_ws(question);
  Words lower;
  lower.reserve(written.size());
  for (const auto& w : written) lower.push_back(strip_punct(text::to_lower(w)));

  const std::string cue_text = padded(lower);
  if (has_phrase(cue_text, kFutureCues) && !has_phrase(cue_text, kPastCues)) return none;

  std::string rewritten = cue_text;
  for (const auto& [from, to] : kRewrites)
    rewritten = replace_all(rewritten, std::string(" ") + from + " ", std::string(" ") + to + " ");
  const Words words = split_ws(rewritten);

  auto found = best_phrase(words, today, now_ms);
  if (!found) return none;

  TimedQuestion out{none.question, std::move(found->window)};
  if (words.size() != written.size()) return out;

  const size_t s = found->start, e = found->start + found->len;
  std::string rebuilt;
  for (size_t i = 0; i < written.size(); ++i) {
    if (i >= s && i < e) continue;
    if (s > 0 && i == s - 1 && in_list(lower[i], {"in", "from", "since", "during"})) continue;
    if (!rebuilt.empty()) rebuilt += ' ';
    rebuilt += written[i];
  }
  const std::string& last = written[e - 1];
  if (!last.empty()) {
    const char c = last.back();
    if ((c == '!' || c == '.' || c == '?') && (rebuilt.empty() || rebuilt.back() != c)) rebuilt += c;
  }
  out.question = std::move(rebuilt);
  return out;
}

bool date_exists(const Date& date) { return valid(date.year, date.month, date.day); }

int64_t day_number_of(const Date& date) { return day_number(date); }

std::optional<Date> date_of_day_number(int64_t n) {
  // Bounds of years -100000..100000, so the year always fits.
  constexpr int64_t kLow = -37'243'778, kHigh = 35'805'087;
  if (n < kLow || n > kHigh) return std::nullopt;
  return civil_from_days(n);
}

uint32_t weekday_of(const Date& date) { return weekday(date); }

std::optional<uint32_t> month_number(std::string_view word) {
  while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
  if (text::char_count(word) < 3) return std::nullopt;
  for (size_t i = 0; i < kMonthPrefixes.size(); ++i)
    if (word.substr(0, 3) == kMonthPrefixes[i]) return static_cast<uint32_t>(i + 1);
  return std::nullopt;
}

std::optional<Date> local_date_of(int64_t ms) {
  const int64_t secs = ms >= 0 ? ms / 1000 : -((-(ms + 1)) / 1000) - 1;
  const time_t t = static_cast<time_t>(secs);
  struct tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return Date{tm.tm_year + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday)};
}

std::optional<int64_t> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  auto num = [&](size_t at, size_t n) -> std::optional<int> {
    auto part = s.substr(at, n);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::stoi(std::string(part));
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (!date_exists({*y, uint32_t(*mo), uint32_t(*d)}) || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  size_t i = 19;
  int64_t frac_ms = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    std::string f(s.substr(start, std::min<size_t>(3, i - start)));
    while (f.size() < 3) f += '0';
    frac_ms = std::stoi(f);
  }
  int64_t offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = (*oh * 60 + *om) * (s[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  int64_t days = day_number_of({*y, uint32_t(*mo), uint32_t(*d)});
  int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *se - offset_min * 60;
  return secs * 1000 + frac_ms;
}

}  // namespace timeref
