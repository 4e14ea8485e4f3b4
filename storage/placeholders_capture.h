#pragma once
// Conversation-store text tests the capture code calls.
#include <string_view>

namespace storage {

// placeholder: whether a label names the user ("me", "you"); false until
// the conversation store arrives.
bool is_self_label(std::string_view label);

}  // namespace storage
