// Rosters and meeting codes: which roster entries name people, and the code
// of a call found in a title, a message or a loop's link.
#include <algorithm>
#include <array>

#include "core/text.h"
#include "storage/meetings/meetings.h"
#include "storage/sql.h"

namespace storage {

namespace {

// What a meeting window shows besides the people in it.
constexpr std::array<std::string_view, 25> kWindowLabels = {
    "hide",     "show",      "pin",          "unpin",    "more",      "mute",       "unmute",
    "remove",   "leave",     "close",        "host",     "presenter", "presentation", "captions",
    "reactions", "activities", "info",       "chat",     "you",       "others",     "everyone",
    "raise hand", "lower hand", "more options", "settings"};

// Call link hosts, in the order they are looked for.
constexpr std::array<std::string_view, 4> kCallHosts = {"meet.google.com", "zoom.us", "teams.microsoft.com",
                                                        "teams.live.com"};

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_meet_shape(std::string_view token) {
  size_t a = token.find('-');
  if (a != 3) return false;
  size_t b = token.find('-', a + 1);
  return b == 8 && token.find('-', b + 1) == std::string_view::npos && token.size() == 12;
}

bool all_digits(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_call_window_label(std::string_view name) {
  std::string lower = text::to_lower(text::trim(name));
  return std::find(kWindowLabels.begin(), kWindowLabels.end(), lower) != kWindowLabels.end();
}

bool is_participant_name(std::string_view name) { return !text::trim(name).empty() && !is_call_window_label(name); }

std::vector<std::string> roster_names(std::string_view roster) {
  std::vector<std::string> out;
  for (auto line : held::lines_of(roster))
    if (is_participant_name(line)) out.emplace_back(line);
  return out;
}

std::optional<std::string> meet_code_in_text(std::string_view input) {
  std::string lower = text::to_lower(input);
  std::vector<std::string_view> tokens;
  std::string_view all(lower);
  size_t i = 0;
  while (i < all.size()) {
    if (!is_code_char(all[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < all.size() && is_code_char(all[i])) ++i;
    tokens.push_back(all.substr(start, i - start));
  }
  for (auto t : tokens)
    if (is_meet_shape(t)) return std::string(t);
  for (auto t : tokens)
    if (t.size() >= 9 && t.size() <= 11 && all_digits(t)) return std::string(t);
  return std::nullopt;
}

std::optional<std::string> meeting_code_in_task(std::string_view input) {
  std::string lower = text::to_lower(input);
  for (auto host : kCallHosts) {
    size_t at = lower.find(host);
    if (at == std::string::npos) continue;
    size_t from = at + host.size();
    size_t next = lower.find(host, from);
    std::string_view after = std::string_view(lower).substr(from, next == std::string::npos ? next : next - from);
    if (after.empty()) return std::nullopt;
    return meet_code_in_text(text::first_chars(after, 80));
  }
  return std::nullopt;
}

}  // namespace storage
