// Picking tools and connectors out of a list.
#include "connectors/tool_lists.h"

#include "core/text.h"

namespace connectors {

std::vector<std::string> tool_names(const std::vector<Tool>& tools, std::string_view filter, std::string_view mode) {
  std::vector<std::string> out;
  for (const auto& t : tools) {
    bool take = !filter.empty() ? t.name == filter : mode == "read" ? t.read_only : !t.read_only;
    if (take) out.push_back(t.name);
  }
  return out;
}

std::optional<Connector> find_by_url(const std::vector<Connector>& connectors, std::string_view url) {
  const std::string wanted = text::trim(url);
  for (const auto& c : connectors)
    if (c.url == wanted) return c;
  return std::nullopt;
}

}  // namespace connectors
