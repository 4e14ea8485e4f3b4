#pragma once
// Whether any model call can be made at all.
namespace openai {

// True when a back-end session is held or an OpenAI key is available.
bool has_reasoning_backend();

}  // namespace openai
