#pragma once
// One chat request that shows the model a picture (a JPEG) beside a text.
#include <string>
#include <string_view>

#include "core/result.h"

namespace openai {

// The reply, trimmed, or the gateway's error; "OpenAI returned no answer
// for the picture" when the reply has no choice or only blank content.
Result<std::string> chat_with_picture(std::string_view system, std::string_view user, std::string_view jpeg,
                                 std::string_view purpose, bool json_reply);

}  // namespace openai
