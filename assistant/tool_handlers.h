#pragma once
// Handlers the dispatcher runs that no other caller reaches.
#include <string>
#include <vector>

#include "assistant/consent.h"

#include "assistant/memory_tools.h"

namespace memory_tools {

// users_words: the requests the user typed or spoke in this chat (none when
// the caller is not the user's request); a value is stored or rejected only
// when they hold it.
std::string correct_memory(const storage::Storage& store, const json& args,
                           const std::vector<consent::UserTurn>& users_words);

}  // namespace memory_tools
