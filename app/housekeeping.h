#pragma once
// The housekeeping scheduler: one pass of background duties every five
// minutes, on its own thread.
#include <cstdint>
#include <string_view>

#include "core/app.h"
#include "core/clock.h"

namespace shell {

// Never returns: sleeps five minutes, then runs one pass, forever.
[[noreturn]] void housekeeping_loop(App& app);
// One pass at the clock's time. Each duty is caught and logged on its own.
void housekeeping_pass(App& app, const vclock::Clock& clock);

// The scheduler's own gates.
namespace housekeeping {
// Usage counts are sent only while usage_ping is absent or exactly "true".
bool usage_allowed(const char* usage_ping_or_null);
// Weekly counts: never sent, or 24 hours since the last send.
bool week_send_due(int64_t last_ms, int64_t now_ms);
// Daily rows: never sent, or an hour since the last send.
bool day_send_due(int64_t last_ms, int64_t now_ms);
// Old-event compression age limit by storage band.
int64_t compression_age_limit_ms(std::string_view band);
// The agents' follow lists are fetched again after 15 minutes; true (and
// the time moved) when this pass fetches.
bool take_follow_refresh(int64_t now_ms);
void reset_follow_refresh_for_tests();
// An agent meeting event is due for a meeting loop whose deadline lies in
// (now, now + 24 h].
bool meeting_in_window(int64_t deadline_ms, int64_t now_ms);
}  // namespace housekeeping

}  // namespace shell
