// The Ask plan: one quick model call that decides what an Ask question reads
// first, and the web search it may start alongside.
#include "loops/ask_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/db_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "models/openai.h"

namespace ask_plan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPlanWaitSeconds = 5;
constexpr int kWebWaitSeconds = 20;
constexpr size_t kMaxQuery = 300;
constexpr size_t kMaxMailSearch = 80;
constexpr std::array<std::string_view, 5> kGoogleParts = {"mail", "mail_attention", "calendar", "contacts",
                                                          "drive"};

std::atomic<int64_t> g_plan_wait_ms{kPlanWaitSeconds * 1000};
std::atomic<int64_t> g_web_wait_ms{kWebWaitSeconds * 1000};

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A query text: a string that, trimmed, is neither empty nor "null".
std::optional<std::string> query_text(const jsonx::json& obj, const char* key, size_t max_chars) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string t = text::trim(it->get<std::string>());
  if (t.empty() || text::ascii_iequal(t, "null")) return std::nullopt;
  return text::first_chars(t, max_chars);
}

std::optional<Route> route_from(const jsonx::json& obj) {
  auto it = obj.find("route");
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string name = text::trim(it->get<std::string>());
  for (Route r : {Route::direct, Route::memory, Route::web, Route::memory_web})
    if (name == route_name(r)) return r;
  return std::nullopt;
}

int64_t web_fresh_from(const jsonx::json& obj) {
  auto it = obj.find("web_fresh");
  if (it == obj.end()) return 60;
  double n;
  if (it->is_number_unsigned()) {
    n = static_cast<double>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    n = static_cast<double>(it->get<int64_t>());
  } else if (it->is_number_float()) {
    n = it->get<double>();
  } else {
    return 60;
  }
  if (!(n >= 0) || std::floor(n) != n) return 60;
  return std::max<int64_t>(1, static_cast<int64_t>(std::min(n, 1440.0)));
}

// A fence round the reply: every leading "```json", then every leading and
// trailing "```".
std::string without_fences(std::string_view reply) {
  std::string_view t = reply;
  while (t.starts_with("```json")) t.remove_prefix(7);
  while (t.starts_with("```")) t.remove_prefix(3);
  while (t.ends_with("```")) t.remove_suffix(3);
  return text::trim(t);
}

// Search texts come from the user's question: withheld from the log unless
// content logging is on.
std::string shown(const std::optional<std::string>& t) { return t ? vlog::content(*t) : "-"; }

void log_outcome(const std::optional<Plan>& p, int64_t ms) {
  db_lock::note(fmt::format("[ask-plan] decided in {} ms -> {}", ms, p ? route_name(p->route) : "none"));
  if (!p) {
    vlog::info("ask-plan", "none in {} ms", ms);
    return;
  }
  std::string google = "[";
  for (size_t i = 0; i < p->google.size(); ++i) google += (i ? ", " : "") + text::quoted(p->google[i]);
  google += "]";
  vlog::info("ask-plan", "{} in {} ms; memory: {}; web: {}; google: {} {}; mail search: {}", route_name(p->route),
             ms, shown(p->memory_query), shown(p->web_query), google, shown(p->google_query), shown(p->mail_search));
}

}  // namespace

bool is_google_part(std::string_view name) {
  return std::find(kGoogleParts.begin(), kGoogleParts.end(), name) != kGoogleParts.end();
}

std::vector<std::string> google_parts(const jsonx::json& obj) {
  std::vector<std::string> out;
  auto it = obj.find("google");
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    std::string name = text::to_lower(text::trim(e.get<std::string>()));
    if (is_google_part(name)) out.push_back(name);
  }
  return out;
}

std::string_view route_name(Route route) {
  switch (route) {
    case Route::direct: return "direct";
    case Route::memory: return "memory";
    case Route::web: return "web";
    case Route::memory_web: return "memory_web";
  }
  return "direct";
}

bool reads_memory(Route route) { return route == Route::memory || route == Route::memory_web; }
bool reads_web(Route route) { return route == Route::web || route == Route::memory_web; }

namespace {

// The message's pieces in their order.
std::vector<std::string> message_pieces(std::string_view context, std::string_view now, std::string_view question,
                                        bool google_connected) {
  constexpr std::string_view kGoogleLine =
      "GOOGLE CONNECTED: the user's Gmail, Google Calendar, Contacts and Drive are linked to Nimbo.\n\n";
  return {std::string(context), std::string(google_connected ? kGoogleLine : ""), std::string(now),
          fmt::format("\nQUESTION: {}", question)};
}

}  // namespace

std::string user_message(std::string_view context, std::string_view now, std::string_view question,
                         bool google_connected) {
  std::string out;
  for (const auto& p : message_pieces(context, now, question, google_connected)) out += p;
  return out;
}

std::optional<Plan> read_plan(std::string_view reply) {
  auto doc = jsonx::parse_strict(without_fences(text::trim(reply)));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto route = route_from(*doc);
  if (!route) return std::nullopt;
  Plan p;
  p.route = *route;
  if (reads_memory(p.route)) p.memory_query = query_text(*doc, "memory_query", kMaxQuery);
  if (reads_web(p.route)) p.web_query = query_text(*doc, "web_query", kMaxQuery);
  p.google_query = query_text(*doc, "google_query", kMaxQuery);
  p.web_fresh = web_fresh_from(*doc);
  p.google = google_parts(*doc);
  if (auto search = query_text(*doc, "mail_search", kMaxQuery)) {
    p.mail_search = text::first_chars(*search, kMaxMailSearch);
    if (std::find(p.google.begin(), p.google.end(), "mail") == p.google.end()) p.google.push_back("mail");
  }
  if (p.google.empty()) p.google_query.reset();
  if (!p.web_query) {
    if (p.route == Route::web) p.route = Route::direct;
    if (p.route == Route::memory_web) p.route = Route::memory;
  }
  return p;
}

std::optional<Plan> plan(std::string_view context, std::string_view now, std::string_view question,
                         bool google_connected) {
  // Each piece is scrubbed on its own: the conversation's last line never
  // reaches the clock line after it.
  const auto pieces = message_pieces(context, now, question, google_connected);
  scrub::Scrubbed user = scrub::scrub_pieces(std::vector<std::string_view>(pieces.begin(), pieces.end()));
  const auto start = Clock::now();
  auto [tx, rx] = oneshot::channel<Result<std::string>>();
  // The thread owns its message: the caller may stop waiting and return.
  std::thread([tx = std::move(tx), user = std::move(user)]() mutable {
    try {
      tx.send(openai::generate_json(kSystemPrompt, user, "ask_plan"));
    } catch (const std::exception& e) {
      tx.send(fail("{}", e.what()));
    }
  }).detach();

  std::optional<Plan> out;
  const auto deadline = start + milliseconds(g_plan_wait_ms.load());
  auto reply = rx.wait_for(std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now())));
  if (!reply) {
    vlog::info("ask-plan", "no plan within {} s; answering as before", kPlanWaitSeconds);
  } else if (!*reply) {
    vlog::info("ask-plan", "failed: {}", reply->error());
  } else {
    out = read_plan(**reply);
  }
  log_outcome(out, ms_since(start));
  return out;
}

WebSearch start_web(std::string_view query, int64_t fresh_minutes) {
  auto [tx, rx] = oneshot::channel<Result<std::string>>();
  std::thread([tx = std::move(tx), query = std::string(query), fresh_minutes]() mutable {
    const auto start = Clock::now();
    Result<std::string> result = fail("the web search stopped");
    try {
      if (auto pages = meeting_assist::search_web(query, fresh_minutes)) result = std::move(*pages);
      else result = fail("the web search failed");
    } catch (const std::exception& e) {
      result = fail("{}", e.what());
    }
    std::string line = fmt::format("web search in {} ms ({} chars)", ms_since(start),
                                   result ? text::char_count(*result) : 0);
    vlog::info("ask-plan", "{}", line);
    db_lock::note("[ask-plan] " + line);
    tx.send(std::move(result));
  }).detach();
  return WebSearch{std::move(rx), std::string(query)};
}

std::string web_block(WebSearch search) {
  const auto deadline = Clock::now() + milliseconds(g_web_wait_ms.load());
  auto result = search.result.wait_for(milliseconds(g_web_wait_ms.load()));
  // Nothing before the deadline means the search thread ended without a
  // result: that reads as a failed search, not a slow one.
  if (!result && Clock::now() < deadline) result = Result<std::string>(fail("the web search ended without a result"));
  if (!result) {
    vlog::info("ask-plan", "web search still running at {} s; answering without it", kWebWaitSeconds);
    return fmt::format(
        "FROM THE WEB: the search for \"{}\" was still running after {} seconds; answer from what you have and say "
        "in one line that the web was not checked in time.\n\n",
        search.query, kWebWaitSeconds);
  }
  if (!*result)
    return fmt::format(
        "FROM THE WEB: the search for \"{}\" did not go through; say in one line that the web could not be "
        "checked.\n\n",
        search.query);
  return fmt::format("FROM THE WEB (searched for \"{}\"):\n{}\n\n", search.query, **result);
}

void set_waits(Waits waits) {
  g_plan_wait_ms = waits.plan.count();
  g_web_wait_ms = waits.web.count();
}

}  // namespace ask_plan
