#pragma once
// Token counters and the reasoning-health record of model calls.
#include <cstdint>
#include <string_view>

namespace usage {

// placeholder: the usage counters replace these with the real records.
void record_tokens(std::string_view engine, std::string_view purpose, int64_t prompt_tokens, int64_t cached_tokens,
                   int64_t completion_tokens);
void note_reasoning_success();
void note_reasoning_failure(std::string_view text);
void keep_model_answer(std::string_view engine, std::string_view model, std::string_view purpose);

}  // namespace usage
