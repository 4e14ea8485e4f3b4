// Taking the code fences off a model's JSON reply.
#include "core/unfenced.h"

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

}  // namespace jsonx
