#pragma once
// The shared reasoning calls the loop engine makes: the commitment
// extraction request and the broadcast judge. Each returns the model's reply
// text unchanged, or the gateway's error sentence.
#include <string>
#include <string_view>

#include "core/result.h"

namespace deliberation {

// System text: the extraction prompt, a blank line and the dash rule; user
// text "CONTEXT: " and the caller's text unchanged; purpose extraction.
Result<std::string> extract_commitments(std::string_view context);

// Whether a message is one-way broadcast traffic: user text "MESSAGE: "
// and the text; purpose is_broadcast.
Result<std::string> judge_broadcast(std::string_view text);
extern const std::string_view kBroadcastPrompt;

// A model's Markdown answer as plain text for the chat panel and for text
// messages: table rows as comma lists, no headings or emphasis marks, dash
// bullets, runs of blank lines shrunk to one.
std::string tidy_markdown(std::string_view text);

// Whether a candidate reply settles the original request: the three parts
// as one input text, purpose reply_settles, a JSON reply.
Result<std::string> reply_settles(std::string_view request, std::string_view reply, std::string_view context);
extern const std::string_view kReplySettlesPrompt;

// The spoken brief from the situation report: system text the brief
// prompt, user text the report unchanged, purpose briefing. Fails without a
// session or a model key, and with kEmptyBriefing when the reply holds no text.
inline constexpr const char* kEmptyBriefing = "The briefing came back empty.";
Result<std::string> synthesize_briefing(std::string_view report);
extern const std::string_view kBriefingPrompt;

// True when a back-end session or a usable model key exists.
bool has_reasoning_backend();

}  // namespace deliberation
