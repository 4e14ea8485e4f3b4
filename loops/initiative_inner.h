#pragma once
// Pieces shared by the initiative's sources.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace initiative::detail {

// Lines split at line feeds, a carriage return before each dropped.
std::vector<std::string_view> mail_lines(std::string_view text);
// The time in local time through strftime; empty when it cannot be shown.
std::string local_label(int64_t ms, const char* format);
// The first whitespace-separated word (the whole text without one),
// lower-cased.
std::string first_word_lower(std::string_view s);

// The setting nimbo_initiative: missing or exactly "true" means on.
bool switched_on(const storage::Storage& store);

}  // namespace initiative::detail
