// Lenient readers of tool-call arguments.
#include "assistant/tool_args.h"

#include <limits>

#include "core/text.h"

namespace memory_tools {
namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// One to `max_digits` decimal digits, nothing else.
std::optional<uint32_t> digits(std::string_view s, size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

}  // namespace

std::string text_arg(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string trimmed_arg(const nlohmann::json& args, std::string_view key) { return text::trim(text_arg(args, key)); }

bool flag_arg(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

int64_t day_count_arg(const nlohmann::json& args, std::string_view key, int64_t low, int64_t high,
                      int64_t fallback) {
  const auto* v = member(args, key);
  if (!v) return fallback;
  // Compared before any arithmetic: a model may send any number at all.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fallback;
    const auto s = static_cast<int64_t>(n);
    return s < low ? low : s > high ? high : s;
  }
  if (v->is_number_integer()) {
    const int64_t s = v->get<int64_t>();
    return s < low ? low : s > high ? high : s;
  }
  return fallback;
}

std::optional<timeref::Date> date_arg(const nlohmann::json& args, std::string_view key) {
  const std::string t = trimmed_arg(args, key);
  const size_t a = t.find('-');
  if (a == std::string::npos) return std::nullopt;
  const size_t b = t.find('-', a + 1);
  if (b == std::string::npos) return std::nullopt;
  const std::string_view s(t);
  std::optional<uint32_t> year;
  if (a == 4) year = digits(s.substr(0, 4), 4);
  auto month = digits(s.substr(a + 1, b - a - 1), 2);
  auto day = digits(s.substr(b + 1), 2);
  if (!year || !month || !day || *year < 1) return std::nullopt;
  timeref::Date d{static_cast<int32_t>(*year), *month, *day};
  if (!timeref::date_exists(d)) return std::nullopt;
  return d;
}

std::optional<timeref::Date> day_after(const timeref::Date& date) {
  auto after = timeref::date_of_day_number(timeref::day_number_of(date) + 1);
  if (!after || after->year > 9999) return std::nullopt;
  return after;
}

}  // namespace memory_tools
