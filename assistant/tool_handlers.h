#pragma once
// Handlers the dispatcher runs that no other caller reaches.
#include <string>

#include "assistant/memory_tools.h"

namespace memory_tools {

// users_own_words: the caller is the user's request (typed or spoken) and a
// request of theirs is recorded for this chat.
std::string correct_memory(const storage::Storage& store, const json& args, bool users_own_words);

}  // namespace memory_tools
