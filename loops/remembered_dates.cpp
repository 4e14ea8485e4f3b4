// Reading a month and a day out of a remembered birthday or anniversary.
#include "loops/remembered_dates.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/timeref.h"

namespace remembered_dates {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                      "july",    "august",   "september", "october", "november", "december"};

// 2024 is a leap year, so 29 February counts as a day that can be remembered.
std::optional<MonthDay> real_day(uint32_t month, uint32_t day) {
  if (!timeref::date_exists({2024, month, day})) return std::nullopt;
  return MonthDay{month, day};
}

// Decimal digits with an optional leading "+", nothing else.
std::optional<uint32_t> unsigned_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> month_of(std::string_view word) {
  if (word.size() < 3) return std::nullopt;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i].starts_with(word)) return static_cast<uint32_t>(i + 1);
  return std::nullopt;
}

// "12", "12th", "1st": the digits, or nothing when anything else follows them.
std::optional<std::string_view> day_digits(std::string_view word) {
  size_t n = 0;
  while (n < word.size() && word[n] >= '0' && word[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  const std::string_view rest = word.substr(n);
  if (rest.empty() || rest == "st" || rest == "nd" || rest == "rd" || rest == "th") return word.substr(0, n);
  return std::nullopt;
}

std::vector<std::string> date_words(std::string_view text) {
  std::vector<std::string> words;
  for (const auto& piece : text::split_white(text)) {
    size_t start = 0;
    for (size_t i = 0; i <= piece.size(); ++i) {
      if (i < piece.size() && piece[i] != ',' && piece[i] != '.') continue;
      std::string w = piece.substr(start, i - start);
      if (!w.empty() && w != "of") words.push_back(std::move(w));
      start = i + 1;
    }
  }
  return words;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> numeric_month_day(std::string_view text) {
  const std::string t = text::trim(text);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '-') continue;
    parts.push_back(std::string_view(t).substr(start, i - start));
    start = i + 1;
  }
  std::string_view month, day;
  if (parts.size() == 3) {
    month = parts[1];
    day = parts[2];
  } else if (parts.size() == 2) {
    month = parts[0];
    day = parts[1];
  } else {
    return std::nullopt;
  }
  auto m = unsigned_number(month);
  auto d = unsigned_number(day);
  if (!m || !d) return std::nullopt;
  return std::pair{*m, *d};
}

std::optional<MonthDay> parse_dashed_month_day(std::string_view text) {
  auto md = numeric_month_day(text);
  if (!md) return std::nullopt;
  return real_day(md->first, md->second);
}

std::optional<MonthDay> parse_month_day(std::string_view text) {
  const std::string t = text::to_lower(text::trim(text));
  if (auto dashed = parse_dashed_month_day(t)) return dashed;
  const auto words = date_words(t);
  std::optional<uint32_t> month;
  for (const auto& w : words)
    if ((month = month_of(w))) break;
  if (!month) return std::nullopt;
  for (const auto& w : words) {
    auto digits = day_digits(w);
    if (!digits) continue;
    auto day = unsigned_number(*digits);
    if (!day) return std::nullopt;  // too long to be any day
    return real_day(*month, *day);
  }
  return std::nullopt;
}

}  // namespace remembered_dates
