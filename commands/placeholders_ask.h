#pragma once
// Command-body services the ask road calls that later issues build: the
// Google reads for Ask and the situation the brief is written from.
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

struct GoogleRead {
  std::string text;  // the Drive, Gmail, Calendar and Contacts sections
  std::vector<storage::Event> events;
  bool found = false;
};
// placeholder: reads the Google sources the plan names; finds nothing yet.
GoogleRead read_google_for_ask(const storage::Storage& db, const ask_plan::Plan& plan, std::string_view question,
                               int64_t now_ms);

struct Situation {
  std::vector<briefing::SituationItem> chosen;
  std::string text;
};
// placeholder: the situation report the brief is written from; empty yet.
Situation situation(const storage::Storage& db);

}  // namespace commands
