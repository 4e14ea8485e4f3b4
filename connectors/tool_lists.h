#pragma once
// Picking tools and connectors out of a list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/records.h"

namespace connectors {

// With a name filter, the tools of that name; else with the mode "read",
// the read-only ones; else those that are not read-only. Order kept.
std::vector<std::string> tool_names(const std::vector<Tool>& tools, std::string_view filter, std::string_view mode);

// The first connector whose address is the given one, trimmed.
std::optional<Connector> find_by_url(const std::vector<Connector>& connectors, std::string_view url);

}  // namespace connectors
