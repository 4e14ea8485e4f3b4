#pragma once
// The situation the brief is written from: the brief's selection for the
// time of day, closed by the overnight block (watched numbers and what the
// overnight review got ready).
#include <cstdint>
#include <string>

#include "meetings/briefing.h"

namespace storage {
class Storage;
}

namespace commands {

// The current time in ms since the epoch.
int64_t now_ms_i64();
// The selection for the local hour's slot, its text followed by a blank
// line and the overnight block when there is one.
briefing::Selection situation(const storage::Storage& db);
// The situation's text alone.
std::string situation_text(const storage::Storage& db);
// "OVERNIGHT NUMBERS ..." lines and "WHILE YOU SLEPT: ..."; empty when
// there is neither.
std::string situation_overnight(const storage::Storage& db, int64_t now);

}  // namespace commands
