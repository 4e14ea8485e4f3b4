#include "models/placeholders_loops.h"

namespace openai {

// placeholder: replaced by the model gateway; reports the missing backend.
Result<std::string> require_reasoning_backend(std::string_view, std::string_view, std::optional<std::string_view>,
                                              std::string_view) {
  return fail("no reasoning backend: no OpenAI key is configured");
}

}  // namespace openai
