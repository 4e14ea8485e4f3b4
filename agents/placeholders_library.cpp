// Library references in connector tool calls, until the Library exists.
#include "agents/placeholders_library.h"

#include <fmt/format.h>

#include "core/text.h"

namespace library {
namespace {

// The first text at any depth that begins with "library:".
const jsonx::json* first_reference(const jsonx::json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().starts_with("library:") ? &v : nullptr;
  if (v.is_object() || v.is_array())
    for (const auto& e : v)
      if (const jsonx::json* r = first_reference(e)) return r;
  return nullptr;
}

}  // namespace

// placeholder: no Library yet, so every "library:" reference is refused and never sent on.
std::optional<std::string> fill_library_refs(jsonx::json& args, std::string_view agent) {
  const jsonx::json* ref = first_reference(args);
  if (!ref) return std::nullopt;
  if (agent.empty()) return std::string("A Library file can only be sent by the agent it belongs to.");
  const std::string name = text::trim(ref->get_ref<const std::string&>().substr(8));
  return fmt::format("\"{}\" is not in your Library. Its files: .", name);
}

}  // namespace library

namespace agents {

// placeholder: no Library yet.
Result<std::vector<LibraryItem>> agent_library(std::string_view) { return std::vector<LibraryItem>{}; }
// placeholder: nothing is stored, so nothing is removed.
Result<void> agent_library_remove(std::string_view, std::string_view) { return {}; }
// placeholder: nothing can be kept yet.
Result<LibraryItem> agent_library_add_file(std::string_view, std::string_view, std::string_view) {
  return fail("the agents' Library is not in this build yet");
}

}  // namespace agents
