#pragma once
// The export commands: meeting notes as files or on the clipboard, and the
// day's journal entry.
#include <string>

#include "commands/registry.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

// Writes today's journal entry as a note; its title, or the writer's error.
Result<std::string> export_to_apple_notes_inner(const storage::Storage& store);

void register_exports(Registry& r);

}  // namespace commands
