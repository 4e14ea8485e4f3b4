#pragma once
// Redaction of text before it leaves the machine.
#include <string>
#include <string_view>

namespace scrub {

// The text made safe to send to a model (secrets, e-mail addresses, long
// numbers and phone numbers masked). Never fails.
std::string scrub_outgoing(std::string_view text);

}  // namespace scrub
