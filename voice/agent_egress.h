#pragma once
// The egress rows of a voice conversation's requests: each text frame sent
// to the voice agent (its instructions and history, the user's injected
// lines, the tool results with memory text) is one row showing what it
// carried. The audio stays one row per conversation.
#include <string>
#include <string_view>

namespace agent {

// What the row of one text frame shows; empty for a frame that carries
// nothing (a keep-alive). The app's own instructions appear only as their
// length, a key never, and the user's text is scrubbed.
std::string frame_body(std::string_view frame);

// Records one sent text frame on the egress log (nothing for an empty body).
void record_frame(std::string_view frame);

}  // namespace agent
