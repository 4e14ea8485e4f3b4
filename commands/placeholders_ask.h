#pragma once
// Command-body services the ask road calls that later issues build: the
// situation the brief is written from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loops/ask_plan.h"
#include "loops/placeholders_ask.h"
#include "meetings/placeholders_ask.h"
#include "storage/events/events.h"

namespace storage {
class Storage;
}

namespace commands {

struct Situation {
  std::vector<briefing::SituationItem> chosen;
  std::string text;
};
// placeholder: the situation report the brief is written from; empty yet.
Situation situation(const storage::Storage& db);

}  // namespace commands
