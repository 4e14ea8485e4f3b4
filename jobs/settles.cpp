// The settles check and the acceptance test of meeting proposals.
#include "jobs/settles.h"

#include <array>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/shared_rules.h"
#include "loops/deliberation.h"
#include "loops/resolution_guards.h"

namespace resolution {
namespace {

constexpr std::array<std::string_view, 11> kSettlingPrefixes = {
    "done",    "sent",         "paid",         "sent it",         "paid it",          "money sent",
    "transferred", "payment done", "payment sent", "sent the money", "money transferred"};

constexpr std::array<std::string_view, 20> kAcceptanceWords = {
    "yes",  "yeah", "yep",     "sure",    "ok",    "okay", "done", "haan", "ha ", "thik",
    "theek", "confirm", "cool", "perfect", "great", "fine", "works", "\U0001F44D", "\u270C", "\u2705"};

constexpr std::array<std::string_view, 7> kRefusalWords = {"no ", "not ", "can't", "cannot", "nahi", "nhi", "busy"};

constexpr size_t kAcceptanceMaxWords = 12;

bool contains_any(std::string_view text, auto const& words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<SettlesVerdict> parse_settles_reply(std::string_view reply) {
  auto doc = jsonx::parse_strict(text::trim(reply));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto settles = doc->find("settles");
  if (settles == doc->end() || !settles->is_boolean()) return std::nullopt;
  SettlesVerdict v{settles->get<bool>(), std::nullopt};
  if (auto u = doc->find("understanding"); u != doc->end() && u->is_string()) {
    std::string t = text::trim(u->get<std::string>());
    if (!t.empty()) v.understanding = std::move(t);
  }
  return v;
}

bool settles_check(std::string_view request, std::string_view evidence, bool only_one_loop,
                   std::string_view thread_label) {
  if (only_one_loop) {
    const std::string lower = text::to_lower(text::trim(evidence));
    if (is_request_withdrawn(evidence)) return true;
    for (auto p : kSettlingPrefixes)
      if (lower.starts_with(p)) return true;
  }
  auto fallback = [&] { return settles_by_overlap(request, evidence, only_one_loop, thread_label); };
  if (!deliberation::has_reasoning_backend()) return fallback();
  auto reply = deliberation::reply_settles(request, evidence, "");
  if (!reply) {
    vlog::info("resolution", "settles-check: model call failed: {} -- falling through", reply.error());
    return fallback();
  }
  auto verdict = parse_settles_reply(*reply);
  if (!verdict) {
    vlog::info("resolution", "settles-check: unparseable response: {}", vlog::content(*reply));
    return fallback();
  }
  return verdict->settles;
}

bool is_acceptance(std::string_view input) {
  const std::string lower = text::to_lower(text::trim(input));
  if (text::split_white(lower).size() > kAcceptanceMaxWords) return false;
  if (!contains_any(lower, kAcceptanceWords)) return false;
  return !contains_any(lower, kRefusalWords);
}

}  // namespace resolution
