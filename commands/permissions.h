#pragma once
// The permission commands: check and ask for what the program needs of the
// desktop, and open the matching Settings panel; also stop_speaking.
#include <string>

#include "commands/registry.h"

namespace storage {
class Storage;
}

namespace commands {

// The notes export status, remembered in apple_notes_access while it is
// known for certain.
std::string apple_notes_access(const storage::Storage& db);

void register_permissions(Registry& r);

}  // namespace commands
