#pragma once
// Reading a tool call's arguments leniently: a member counts only when it
// has the expected JSON type; anything else reads as missing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/timeref.h"

namespace memory_tools {

// The string under the key, as sent; empty when missing or not a string.
std::string text_arg(const nlohmann::json& args, std::string_view key);
// The same with Unicode white space trimmed at both ends.
std::string trimmed_arg(const nlohmann::json& args, std::string_view key);
// True only for the JSON value true.
bool flag_arg(const nlohmann::json& args, std::string_view key);
// A whole number held to low..high; a fraction, a number beyond 64 bits or
// any other value gives the default.
int64_t day_count_arg(const nlohmann::json& args, std::string_view key, int64_t low, int64_t high,
                      int64_t fallback);
// A trimmed "YYYY-MM-DD" (month and day of one or two digits, year 0001 to
// 9999) naming a real day; nothing otherwise.
std::optional<timeref::Date> date_arg(const nlohmann::json& args, std::string_view key);
// The day after a date, while it can still be written as a date argument
// (year 9999 at most); nothing otherwise.
std::optional<timeref::Date> day_after(const timeref::Date& date);

}  // namespace memory_tools
