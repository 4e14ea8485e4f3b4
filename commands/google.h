#pragma once
// The Google and Calendly window commands: connect, disconnect, sync now
// and status for each, and the user's own Google OAuth client.
#include "commands/registry.h"

namespace commands {

void register_google(Registry& r);

}  // namespace commands
