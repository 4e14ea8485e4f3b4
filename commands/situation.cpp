// The situation of the morning brief, the brief on request and the chat's
// briefing answer.
#include "commands/situation.h"

#include <time.h>

#include <fmt/format.h>

#include "core/clock.h"
#include "review/brief_overnight.h"
#include "review/watches.h"

namespace commands {

int64_t now_ms_i64() { return vclock::get().now_ms(); }

std::string situation_overnight(const storage::Storage& db, int64_t now) {
  std::string out;
  auto lines = watches::briefing_lines(db, now);
  if (!lines.empty()) {
    out += "OVERNIGHT NUMBERS (their own work, checked this morning):\n";
    for (const auto& l : lines)
      out += fmt::format("- {}: {}{} ({})\n", l.label, l.value, l.change.empty() ? "" : ", " + l.change, l.from);
  }
  if (auto slept = briefing::slept_line(db, now)) {
    if (!out.empty()) out += '\n';
    out += fmt::format("WHILE YOU SLEPT: {}\n", *slept);
  }
  return out;
}

briefing::Selection situation(const storage::Storage& db) {
  const int64_t now = now_ms_i64();
  time_t secs = static_cast<time_t>(now / 1000);
  struct tm local {};
  const int hour = localtime_r(&secs, &local) ? local.tm_hour : 0;
  auto sel = briefing::select(db, now, briefing::slot_for_hour(hour));
  if (std::string overnight = situation_overnight(db, now); !overnight.empty()) sel.text += "\n\n" + overnight;
  return sel;
}

std::string situation_text(const storage::Storage& db) { return situation(db).text; }

}  // namespace commands
