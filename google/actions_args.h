#pragma once
// Reading the proposing tools' arguments: a member counts only with the
// JSON type the tool expects; anything else reads as absent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "google/actions.h"

namespace actions {

inline const nlohmann::json* arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
// The string trimmed; empty when absent or not a string.
std::string trimmed_text(const nlohmann::json& args, std::string_view key);
// A JSON integer that fits 64 signed bits; none for a fraction (even 45.0),
// a larger number or any other value.
std::optional<int64_t> whole_number(const nlohmann::json& args, std::string_view key);

// The items with `sep` between them.
std::string joined(const std::vector<std::string>& items, std::string_view sep);

// The hooks start-up set.
WritingHooks writing_hooks();

}  // namespace actions
