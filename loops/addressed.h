#pragma once
// Whether a conversation's messages are addressed to the reader at all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/conversations/conversations.h"

namespace jobs {

// Always for a one-to-one chat; in a group only when the reader wrote in it
// or a message names the reader. False for no messages.
bool addressed_to_reader(const std::vector<storage::Message>& messages, std::string_view app_name,
                         std::string_view title, std::optional<bool> stored_group,
                         const std::vector<std::string>& reader_names);

}  // namespace jobs
