#pragma once
// The unasked message written before each meeting: the periodic pass that
// picks the meeting, looks its people up on the web, writes the message
// into a chat, keeps it as the meeting's brief and points to it from the
// notch; and the judging of meeting bookings read from mail, which runs in
// the same pass.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/research/research.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace meeting_brief {

// The ready-item offer lives above this layer; start-up hands it in.
// Unset, no offer is made.
struct Hooks {
  std::function<void(shell::App&, const storage::Storage&, std::string_view loop_id,
                     std::optional<std::string_view> name, int64_t start, std::optional<std::string_view> chat_id)>
      offer_call_brief;
};
void set_hooks(Hooks hooks);

// Starts one pass on a thread of its own unless the briefs are switched
// off or a pass is still at work; returns at once.
void tick(shell::App& app);
// Whether a pass started by tick is still at work.
bool busy();
// The work of one pass, on the calling thread.
Result<void> run_tick(shell::App& app);

// Judges up to three bookings read from mail; whether a loop changed.
bool judge_bookings(const storage::Storage& store, int64_t now);

// "today at 3:05 PM", "tomorrow at ...", "on Fri 16 Oct at ..."; empty
// when the time cannot be shown.
std::string when_words(int64_t epoch_ms);
// "{local time} with {name}", or the description's first 60 characters.
std::string chat_title(int64_t epoch_ms, std::string_view description, std::optional<std::string_view> name);
// What the people store knows of the person of that name, at most 900
// characters; empty for an unknown name.
std::string memory_says(const storage::Storage& store, std::string_view name);
// The summary, and the addresses of its first five sources.
std::string research_text(std::string_view summary, const std::vector<storage::ResearchSource>& sources);
// The call link of a meeting's text: a Meet, Zoom or Teams address, else
// the Meet address of the call code found in it; empty with neither.
std::string call_link(std::string_view text);

// The system texts of the brief, the attendee search and the booking
// judgement.
extern const std::string_view kBriefPrompt;
extern const std::string_view kPersonSearchPrompt;
extern const std::string_view kBookingPrompt;

}  // namespace meeting_brief
