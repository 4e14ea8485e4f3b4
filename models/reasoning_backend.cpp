#include "models/reasoning_backend.h"

#include "models/backend.h"

namespace openai {

bool has_reasoning_backend() { return backend::session_token().has_value() || api_key().has_value(); }

}  // namespace openai
