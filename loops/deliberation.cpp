// The loop engine's small model requests: whether a reply settles a request,
// commitment extraction and the broadcast judge.
#include "loops/deliberation.h"

#include <fmt/format.h>

#include "core/text.h"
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

const std::string_view kReplySettlesPrompt =
    "You are Nimbo, judging whether a reply actually answers what was asked.\n\n"
    "You are given RECENT CONVERSATION CONTEXT (the messages before the candidate reply, in order; possibly "
    "empty), the ORIGINAL REQUEST, and a CANDIDATE REPLY that arrived afterwards in the same conversation. Decide "
    "whether the reply genuinely settles the request.\n\n"
    "Strict rules, no exceptions:\n"
    "1. A promise or plan to answer later is not settling, in any language (\"will send it,\" \"give me a sec,\" "
    "\"ruko\"/\"wait,\" \"let me check\"). Conversations are often Hindi-English mix; judge the meaning.\n"
    "2. Use the context to judge whether the reply is about this request: \"done,\" \"sent it\" or \"sure\" "
    "settle it only when the context shows they answered it; when the user was talking about something else just "
    "before, it does not settle.\n"
    "3. Only a reply that provides the answer, confirms the thing was done, or genuinely calls the request off "
    "settles it. A bare link, file, photo or number with little or no text is a real answer (\"send me the link\" "
    "answered with only the link counts).\n"
    "4. When genuinely unsure, it does not settle.\n"
    "5. When it settles, state in one short plain-English sentence what was concluded, as a statement of fact -- "
    "neither a repeat of the quoted words nor a word-for-word translation; omit or leave empty otherwise.\n"
    "6. Respond with a single JSON object and nothing else: {\"settles\": true or false, \"understanding\": "
    "\"...\" or null}.";

Result<std::string> reply_settles(std::string_view request, std::string_view reply, std::string_view context) {
  const std::string ctx = text::trim(context);
  std::string user = ctx.empty()
                         ? fmt::format("RECENT CONVERSATION CONTEXT: (none)\n\nORIGINAL REQUEST: {}\n\nCANDIDATE "
                                       "REPLY: {}",
                                       request, reply)
                         : fmt::format("RECENT CONVERSATION CONTEXT:\n{}\n\nORIGINAL REQUEST: {}\n\nCANDIDATE "
                                       "REPLY: {}",
                                       context, request, reply);
  return openai::require_reasoning_backend(kReplySettlesPrompt, user, "json", "reply_settles");
}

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
