// Whether a reply settles a request, with the judge's shadow opinion.
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "loops/deliberation.h"
#include "loops/resolution.h"
#include "models/typesafe.h"

namespace resolution {

const std::string_view kReplySettlesQuestion =
    "Does candidate_reply genuinely settle original_request: it provides the answer, confirms the thing was done, or "
    "calls the request off? A promise or plan to answer later (\"will send\", \"give me a sec\", \"ruko\") does not "
    "settle it. A bare link, file or number that is the answer does settle it. Use recent_context to check the reply "
    "is actually about this request. Conversations may mix Hindi and English; judge the meaning.";

std::optional<std::string> reply_settles_with(const SettlesCall& call, const typesafe::JudgeCall& judge,
                                              std::string_view request,
                                              std::string_view reply, std::string_view context) {
  std::optional<std::string> result;
  auto verdict = typesafe::Verdict::No;
  auto answer = call(request, reply, context);
  if (!answer) {
    vlog::info("resolution", "reply-settles: model call failed: {}", answer.error());
  } else {
    auto j = nlohmann::json::parse(*answer, nullptr, false);
    auto settles = j.is_object() ? j.find("settles") : j.end();
    if (!j.is_object() || settles == j.end() || !settles->is_boolean()) {
      vlog::info("resolution", "reply-settles: unparseable response: {}", vlog::content(*answer));
    } else if (settles->get<bool>()) {
      auto u = j.find("understanding");
      result = (u != j.end() && u->is_string()) ? u->get<std::string>() : "This settled the request.";
      verdict = typesafe::Verdict::Yes;
    }
  }
  std::string ctx = text::trim(context);
  nlohmann::ordered_json state = {{"recent_context", ctx.empty() ? "(none)" : ctx},
                                  {"original_request", std::string(request)},
                                  {"candidate_reply", std::string(reply)}};
  typesafe::shadow_verdict_with(judge, "reply_settles", state, kReplySettlesQuestion, verdict);
  return result;
}

std::optional<std::string> reply_settles(std::string_view request, std::string_view reply, std::string_view context) {
  return reply_settles_with(deliberation::reply_settles, typesafe::judge, request, reply, context);
}

}  // namespace resolution
