#pragma once
// Message-kind recognisers of the messaging subsystem: pure tests on the
// text of one captured message.
#include <string_view>

namespace conversations {

// A call notice rather than a message ("Missed voice call", "Call ended",
// "Missed voice call, tap to call back").
bool is_call_notice(std::string_view text);

}  // namespace conversations
