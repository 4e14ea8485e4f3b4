#include "core/usage.h"

namespace usage {

// placeholder: counts nothing until the usage counters exist.
void record_tokens(std::string_view, std::string_view, int64_t, int64_t, int64_t) {}
// placeholder: no reasoning-health record yet.
void note_reasoning_success() {}
// placeholder: no reasoning-health record yet.
void note_reasoning_failure(std::string_view) {}
// placeholder: no latest-answer record yet.
void keep_model_answer(std::string_view, std::string_view, std::string_view) {}

}  // namespace usage
