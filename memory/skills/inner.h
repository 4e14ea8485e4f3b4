#pragma once
// What the skill sources share among themselves and nobody else needs:
// strict record reading with the record named in its errors, files opened
// without following links, the folder check.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace skills::inner {

// How a reader names a value it did not expect: "string \"x\"",
// "integer `5`", "sequence", "map", "null".
std::string found_text(const nlohmann::json& value);
// Reads one JSON object strictly; a repeated key is "duplicate field `{}`".
Result<nlohmann::json> parse_record(std::string_view text);
// The member as text: missing -> empty (or the missing-field error when
// required), another type -> "invalid type: {}, expected a string".
Result<std::string> text_member(const nlohmann::json& object, std::string_view key, bool required);

// The whole file, opened with O_NOFOLLOW; nothing when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);
// Whether the path is a symbolic link (lstat; false when it is missing).
bool is_link(const std::filesystem::path& path);
// The message of a folder that may not be used.
std::string unexpected_folder(std::string_view id);

// A line that opens or closes a code fence: three backquotes after any
// leading white space.
bool fence_line(std::string_view line);

// The local time of a moment in milliseconds (localtime_r); nothing when it
// cannot be represented.
std::optional<std::tm> local_time(int64_t ms);

// Short weekday names, Monday first.
inline constexpr std::string_view kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The message of an edit refused while the skill compiles.
inline constexpr std::string_view kBeingCompiled = "That skill is being compiled; try again when it is done.";

}  // namespace skills::inner
