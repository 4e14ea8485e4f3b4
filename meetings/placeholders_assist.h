#pragma once
// The situation services the call notes call, until that subsystem
// arrives.
#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}

namespace storage {
class Storage;
}
namespace situation {
// placeholder: remembers a call's people for the situation pass; nothing is
// queued until the situation pass lands.
void trigger_after_meeting(const storage::Storage& store, std::string_view note_id,
                           const std::vector<std::string>& roster);
// placeholder: notes a new message for the sender's situation; nothing is
// queued until the situation pass lands.
void after_message(const storage::Storage& store, std::string_view app, std::string_view sender,
                   bool group_or_mail);
}  // namespace situation
