#pragma once
// Rule-based readings of messages used by the loop engine and the stores:
// reaction notices and whether two name labels are one person.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "models/typesafe.h"
#include "storage/people/people.h"

namespace resolution {

// Whether a candidate reply settles a request: the model's understanding
// (or "This settled the request.") when it does, none otherwise or when the
// model call failed. The judge gives a printed second opinion beside it.
std::optional<std::string> reply_settles(std::string_view request, std::string_view reply, std::string_view context);

using SettlesCall = std::function<Result<std::string>(std::string_view, std::string_view, std::string_view)>;
// The same with the model call and the judge given.
std::optional<std::string> reply_settles_with(const SettlesCall& call, const typesafe::JudgeCall& judge,
                                              std::string_view request,
                                              std::string_view reply, std::string_view context);

// The question put to the judge beside the model's verdict.
extern const std::string_view kReplySettlesQuestion;

}  // namespace resolution
