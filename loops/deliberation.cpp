#include "loops/deliberation.h"

#include <fmt/format.h>

#include "loops/tasks.h"
#include "models/backend.h"
#include "models/openai.h"

namespace deliberation {

const std::string_view kBroadcastPrompt =
    "You are Nimbo, judging whether a message is one-way broadcast traffic -- marketing, a promotional sale, a "
    "transactional notice (OTP, order/shipping update, payment receipt), or a business survey/feedback/rating "
    "request -- rather than a genuine personal message from someone the reader would actually reply to "
    "personally.\n\n"
    "Strict rules, no exceptions:\n"
    "1. A business or brand asking for a rating, review, feedback or survey answer is broadcast, even when it is "
    "phrased personally (\"Please rate your experience\", \"How likely are you to recommend us\") and even when "
    "it ends in a question mark.\n"
    "2. A real personal message from an actual person asking a real question or making a real request is never "
    "broadcast, however brief (\"call me\", \"?\", \"y\").\n"
    "3. When you are genuinely unsure, it is not broadcast.\n"
    "4. Respond with a single JSON object and nothing else: {\"broadcast\": true or false}.";

bool has_reasoning_backend() { return backend::session_token().has_value() || openai::api_key().has_value(); }

Result<std::string> extract_commitments(std::string_view context) {
  std::string system = fmt::format("{}\n\n{}", tasks::kExtractionPrompt, tasks::NO_DASH_RULE);
  return openai::require_reasoning_backend(system, fmt::format("CONTEXT: {}", context), "json", "extraction");
}

Result<std::string> judge_broadcast(std::string_view text) {
  return openai::require_reasoning_backend(kBroadcastPrompt, fmt::format("MESSAGE: {}", text), "json",
                                           "is_broadcast");
}

}  // namespace deliberation
