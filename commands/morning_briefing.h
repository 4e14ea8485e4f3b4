#pragma once
// The morning brief: the once-a-day run after the brief hour, presenting a
// brief on the overlay and aloud with its offer and open microphone, and
// the brief on request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/offer.h"
#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace briefing {

// What presenting a brief waits on and starts, so tests move a manual clock
// and keep the follow-up threads out.
struct Delivery {
  std::function<int64_t()> now_ms;
  std::function<void(int64_t ms)> sleep_ms;
  // After the brief is spoken: the offer thread and the microphone thread.
  std::function<void(shell::App& app, std::string brief)> follow_up;
};
// The process clock, real sleeps and the two threads.
Delivery real_delivery();

// The offer of help after the brief: once per day ("brief", today's date).
std::optional<offers::Offer> offer_after_brief(const storage::Storage& store, std::string_view brief, int64_t now);

}  // namespace briefing

namespace commands {

// Shows, chimes and speaks the brief, then offers help and opens the
// microphone; true when delivered. Said inside a running conversation
// instead when there is one. The daily run delivery up to 20 s for a hosted
// session and gives up without one; a brief on request is spoken at once.
bool present_briefing(shell::App& app, std::string_view text, bool on_request,
                      const briefing::Delivery& delivery = briefing::real_delivery());

// After a brief: opens the microphone once it has been read out, and ends
// the conversation and closes the brief when nobody answers in 20 s.
void microphone_thread(shell::App& app, briefing::Delivery delivery);

// The daily run: at most one at a time; once per local day, after the brief
// hour, while the user is at the computer.
void run_morning_briefing(shell::App& app, const briefing::Delivery& delivery);
void run_morning_briefing(shell::App& app);

// The brief on request, recorded with channel "request".
Result<void> play_briefing(shell::App& app, const briefing::Delivery& delivery = briefing::real_delivery());
// A trial brief, presented and not recorded.
Result<void> test_morning_briefing_inner(shell::App& app,
                                         const briefing::Delivery& delivery = briefing::real_delivery());

class Registry;
void register_briefing(Registry& r);

}  // namespace commands
