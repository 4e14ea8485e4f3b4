#pragma once
// Meeting, notch and briefing services the start-up and housekeeping call,
// until those subsystems arrive.
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace notch {
// placeholder: the observers that keep the notch panel placed.
void install_observers(shell::App& app);
}  // namespace notch

namespace meeting_assist {
// placeholder: screen-capture protection of the "card" and "notch" windows.
void apply_share_protection(shell::App& app);
}  // namespace meeting_assist

namespace meeting_loops {
// placeholder: reads ended calls for promises and adds loops.
void scan(shell::App& app);
}  // namespace meeting_loops

namespace meeting_helper {
// placeholder: a missing helper mode becomes "active" after the first run.
void ensure_mode(const storage::Storage& db);
}  // namespace meeting_helper

namespace meeting_brief {
// placeholder: writes briefs for the meetings about to start.
void tick(shell::App& app);
}  // namespace meeting_brief

namespace briefing {
// placeholder: sets the outcome of briefed items from their state.
void settle_outcomes(const storage::Storage& db, int64_t now_ms);
}  // namespace briefing

namespace commands {
// placeholder: presents the morning brief when it is due.
void run_morning_briefing(shell::App& app);
}  // namespace commands
