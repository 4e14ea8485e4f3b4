#pragma once
// The morning brief's line about what the overnight review got ready.
#include <cstdint>
#include <optional>
#include <string>

namespace storage {
class Storage;
}

namespace briefing {
// "2 ready for you: A, B" from the started jobs of a pass that ended within
// the last 18 hours; none otherwise (also for an unreadable report).
std::optional<std::string> slept_line(const storage::Storage& store, int64_t now);
}  // namespace briefing
