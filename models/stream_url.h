#pragma once
// The relay's address for streaming recognition, which the gateway offers
// among its sockets and the call notes open.
#include <optional>
#include <string>
#include <string_view>

namespace meeting_transcribe {

// The relay form of the streaming-recognition socket: none without a
// session; else "{socket base}/v1/listen?token={token}&{query}".
std::optional<std::string> stream_url(std::string_view query);

}  // namespace meeting_transcribe
