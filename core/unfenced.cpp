// Reading a model's reply: the code fences off its JSON, and its text when
// it holds any.
#include "core/unfenced.h"

#include "core/json.h"
#include "core/text.h"

namespace jsonx {

std::string unfenced(std::string_view model_reply) {
  std::string trimmed = text::trim(model_reply);
  std::string_view t = trimmed;
  while (t.starts_with("```json")) t.remove_prefix(7);
  while (t.starts_with("```")) t.remove_prefix(3);
  while (t.ends_with("```")) t.remove_suffix(3);
  return text::trim(t);
}

std::optional<std::string> answer_text(std::string_view model_reply) {
  std::string t = text::trim(model_reply);
  if (t.empty()) return std::nullopt;
  // Only a reply that is JSON through and through is read as JSON: prose
  // that holds braces stays text.
  if (auto value = parse_one(t)) {
    if (value->is_string()) {
      std::string inner = text::trim(value->get<std::string>());
      if (inner.empty()) return std::nullopt;
      return inner;
    }
    if (value->is_null() || value->is_object() || value->is_array()) return std::nullopt;
  }
  // A code block may be what was asked for; an empty one is not.
  const std::string inside = unfenced(t);
  if (inside.empty()) return std::nullopt;
  if (auto fenced = parse_one(inside))
    if (fenced->empty() || (fenced->is_string() && text::trim(fenced->get<std::string>()).empty()))
      return std::nullopt;
  return t;
}

}  // namespace jsonx
