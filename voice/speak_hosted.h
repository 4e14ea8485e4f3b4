#pragma once
// Speaking a text in the hosted voice while signed in to the back end: the
// live conversation takes it when one runs, else a player of its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voice_out {

// Whether the name is one of the hosted voices, exactly as written.
bool is_hosted_voice(std::string_view name);

// True when the text was taken (by the live conversation or the hosted
// player); false when signed out, so the caller speaks on this computer.
// A voice outside the twelve becomes the persona's; with no voice, a live
// conversation says the text instead.
bool speak_hosted(std::string_view text, std::optional<std::string> voice);

// What plays a taken text (generation, text, voice); by default
// agent::speak_chunks on a detached thread. Empty restores it (tests).
using Player = std::function<void(uint64_t generation, std::string text, std::string voice)>;
void set_hosted_player(Player player);

}  // namespace voice_out
