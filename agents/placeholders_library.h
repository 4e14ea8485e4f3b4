#pragma once
// The agents' Library as the connector tool needs it: file references in a
// tool call's arguments replaced by the files they name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace library {

// placeholder: no Library yet, so every "library:" reference is refused and never sent on.
std::optional<std::string> fill_library_refs(jsonx::json& args, std::string_view agent);

}  // namespace library

namespace agents {

// One item of an agent's Library.
struct LibraryItem {
  std::string mime, id, text, at, kind, url, name, about;
  int64_t bytes = 0;
};

// placeholder: the agent's Library; empty until the agents' Library arrives.
Result<std::vector<LibraryItem>> agent_library(std::string_view agent_id);
// placeholder: removes a Library item; nothing to remove until then.
Result<void> agent_library_remove(std::string_view agent_id, std::string_view item_id);
// placeholder: adds a file to the Library; refused until then.
Result<LibraryItem> agent_library_add_file(std::string_view agent_id, std::string_view name,
                                           std::string_view base64);

}  // namespace agents
