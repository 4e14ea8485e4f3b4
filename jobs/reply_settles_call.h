#pragma once
// The model call that asks whether a reply settles a request.
#include <string>
#include <string_view>

#include "core/result.h"

namespace jobs {

// The model's JSON answer ({"settles": bool, "understanding": text}) under
// the purpose "reply_settles", or the call's error.
Result<std::string> reply_settles_call(std::string_view request, std::string_view reply, std::string_view context);

}  // namespace jobs
