#pragma once
// The Ask plan: one quick model call that decides, before a question is
// answered, whether to read the memory, the web, both or nothing, and what
// of the user's Google account to read; and the web search it may start
// alongside the memory reading.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/oneshot.h"
#include "core/result.h"

namespace ask_plan {

enum class Route { direct, memory, web, memory_web };

// "direct", "memory", "web" or "memory_web".
std::string_view route_name(Route route);
bool reads_memory(Route route);
bool reads_web(Route route);

struct Plan {
  Route route = Route::direct;
  std::optional<std::string> memory_query;  // memory routes only, at most 300 characters
  std::optional<std::string> web_query;     // web routes only, at most 300 characters
  int64_t web_fresh = 60;                   // minutes, 1 to 1440
  std::vector<std::string> google;          // "mail", "mail_attention", "calendar", "contacts", "drive"
  std::optional<std::string> google_query;  // only with a google list, at most 300 characters
  std::optional<std::string> mail_search;   // at most 80 characters; "mail" is then in google
};

// A started web search: the end that receives its one result and the
// query it was started with.
struct WebSearch {
  oneshot::Receiver<Result<std::string>> result;
  std::string query;
};

extern const std::string_view kSystemPrompt;

// The user message of the plan call.
std::string user_message(std::string_view context, std::string_view now, std::string_view question,
                         bool google_connected);

// One of "mail", "mail_attention", "calendar", "contacts", "drive".
bool is_google_part(std::string_view name);
// The Google sources a plan reply names: its "google" texts trimmed and
// lower-cased, unknown ones left out, order and repeats kept.
std::vector<std::string> google_parts(const nlohmann::json& reply);

// The plan a reply gives, or none when the reply is unreadable or names no
// known route.
std::optional<Plan> read_plan(std::string_view reply);

// Asks the model on a thread of its own and waits at most 5 seconds; none
// without a plan in that time.
std::optional<Plan> plan(std::string_view context, std::string_view now, std::string_view question,
                         bool google_connected);

// Starts the search on a thread of its own and returns at once.
WebSearch start_web(std::string_view query, int64_t fresh_minutes);

// The FROM THE WEB block of the answer prompt, waiting at most 20 seconds
// for the search; a late result is dropped.
std::string web_block(WebSearch search);

// How long plan and web_block wait; tests shorten them.
struct Waits {
  std::chrono::milliseconds plan{5000};
  std::chrono::milliseconds web{20000};
};
void set_waits(Waits waits);

}  // namespace ask_plan
