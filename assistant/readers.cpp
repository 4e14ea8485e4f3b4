// Reading the people a typing tool call asks to mention.
#include "assistant/readers.h"

#include "core/text.h"

namespace screen_look {

std::vector<std::string> mention_names(const nlohmann::json* mention, size_t wanted) {
  std::vector<std::string> names;
  if (!mention || !mention->is_array()) return names;
  for (const auto& element : *mention) {
    if (names.size() >= wanted) break;
    if (!element.is_string()) continue;
    std::string name = text::trim(element.get<std::string>());
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace screen_look
