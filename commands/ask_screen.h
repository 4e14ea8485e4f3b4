#pragma once
// The ask road's screen read: the window in front as an event, when the user
// asks with the screen.
#include "storage/events/events.h"

namespace storage {
class Storage;
}

namespace commands {

// The window in front as an event; never fails.
storage::Event screen_for_ask(const storage::Storage& db);

}  // namespace commands
