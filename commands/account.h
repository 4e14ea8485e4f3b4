#pragma once
// The window commands of signing in to the maker's back end and of
// updates.
#include "commands/registry.h"

namespace commands {
void register_account(Registry& r);
}  // namespace commands
