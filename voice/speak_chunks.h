#pragma once
// Speaking a text in the hosted voice outside a conversation: cut into
// chunks (a short first one so the first words come quickly), each
// synthesised and played on a stream of its own, falling back to the
// on-device voice when the hosted one fails at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// Sentences joined into chunks of at most 140 bytes until one is complete,
// 1800 after; an over-long sentence is cut at white space.
std::vector<std::string> speech_chunks(std::string_view text);

// Runs on its own thread; stops when the speech generation moves on.
void speak_chunks(uint64_t generation, std::string text, std::string voice);

// Starts speaking in the hosted voice (the given one, else the chosen
// one); false for a blank text.
bool speak_text_in(std::string_view text, std::optional<std::string> voice);

}  // namespace agent
