#pragma once
// The meeting-notes commands: taking notes on a call the watcher offered,
// declining the offer, and comparing the transcribers' languages.
#include "commands/registry.h"

namespace commands {

void register_meetings(Registry& r);

}  // namespace commands
