#pragma once
// The small selection helpers of the calendar, Drive and Calendly readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/loops/loops.h"


namespace google_sync {

// Whether an open loop came from a calendar invitation and falls in the
// synced window (its deadline from an hour before the start up to the end),
// made more than a minute ago.
bool is_invitation_loop(const storage::Task& loop, int64_t now, int64_t window_start, int64_t window_end);

// The invitation loops for which the calendar check finds something, each
// with what it found.
template <class Check>
auto invitation_loops(const std::vector<storage::Task>& loops, int64_t now, int64_t window_start, int64_t window_end,
                      Check check) {
  using Found = typename std::invoke_result_t<Check, const storage::Task&>::value_type;
  std::vector<std::pair<storage::Task, Found>> out;
  for (const auto& loop : loops)
    if (is_invitation_loop(loop, now, window_start, window_end))
      if (auto found = check(loop)) out.emplace_back(loop, std::move(*found));
  return out;
}

// The calendar list entries to sync: selected ones (or, without a
// "selected" flag, the primary one), holiday, contacts and week-number
// calendars left out.
std::vector<nlohmann::json> synced_calendars(const std::vector<nlohmann::json>& entries);

// The "displayName" strings, in order.
std::vector<std::string> display_names(const std::vector<nlohmann::json>& values);

// "mimeType='…'" per mime type, with \ and ' escaped so a type cannot end
// the quoted value early.
std::vector<std::string> mime_type_clauses(const std::vector<std::string>& mime_types);

}  // namespace google_sync

namespace calendly {
// The (question, answer) pairs of an invitee whose both texts are not blank,
// trimmed.
std::vector<std::pair<std::string, std::string>> answered_questions(const std::vector<nlohmann::json>& entries);
}  // namespace calendly
