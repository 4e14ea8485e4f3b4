#pragma once
// The connector tool the user's agents call (through the line relay) and
// the connectors paragraph of what the agents are told the person has
// connected.
#include <string>

#include "core/json.h"

namespace storage {
class Storage;
}

namespace connectors {

// Runs one connector tool under the person's permissions; blocks while the
// call runs. The answer is the tool's text, a sentence for the agent, or a
// "NEEDS_SIGN_IN" / "NEEDS_YES" marker for the relay to show a card.
std::string run_tool(const storage::Storage& db, const jsonx::json& args);

// "Connectors: none added." or one line per connector with its tools, the
// tool entries held to 7,000 bytes.
std::string summary(const storage::Storage& db);

}  // namespace connectors
