#pragma once
// The housekeeping scheduler: one pass of background duties every five
// minutes, on its own thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/clock.h"

namespace shell {

// Called before each duty with its name (tests make a duty fail by
// throwing from here).
using DutyProbe = std::function<void(std::string_view duty)>;

// Never returns: sleeps five minutes, then runs one pass, forever.
[[noreturn]] void housekeeping_loop(App& app);
// One pass at the clock's time. Each duty is caught and logged on its own,
// and the pass goes on with the next.
void housekeeping_pass(App& app, const vclock::Clock& clock, const DutyProbe& probe = {});

// The scheduler's own gates.
namespace housekeeping {
// Old-event compression age limit by storage band.
int64_t compression_age_limit_ms(std::string_view band);
// The agents' follow lists are fetched again after 15 minutes; true (and
// the time moved) when this pass fetches.
bool take_follow_refresh(int64_t now_ms);
void reset_follow_refresh_for_tests();
// An agent meeting event is due for a meeting loop whose deadline lies in
// (now, now + 24 h].
bool meeting_in_window(int64_t deadline_ms, int64_t now_ms);
// "today at 09:00" or "tomorrow at 09:00", in local time.
std::string meeting_when(int64_t deadline_ms, int64_t now_ms);
}  // namespace housekeeping

}  // namespace shell
