#pragma once
// Conversation tests the loop store uses, until the messaging subsystem
// arrives.
#include <string>
#include <string_view>

#include "storage/conversations/conversations.h"

namespace conversations {

// placeholder: whether a thread title reads as one person's name.
bool title_is_person(std::string_view title);

}  // namespace conversations
