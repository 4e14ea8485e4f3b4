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

namespace {

// Cuts at the first `sep`, keeping what stands before it.
std::string_view before(std::string_view s, std::string_view sep) {
  size_t at = s.find(sep);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// A word of a name: a capital letter, then letters, apostrophes, hyphens
// and dots.
bool is_name_word(std::string_view word) {
  size_t i = 0;
  bool first = true;
  while (i < word.size()) {
    int32_t c = text::decode_next(word, i);
    if (first) {
      if (!text::is_upper(c)) return false;
      first = false;
    } else if (!text::is_alpha(c) && !text::ascii_one_of(c, "'-.")) {
      return false;
    }
  }
  return !first;
}

}  // namespace

std::optional<std::string> meet_title_subject(std::string_view title) {
  std::string trimmed = text::trim(title);
  std::string_view rest(trimmed);
  bool prefixed = false;
  for (std::string_view prefix : {std::string_view("Meet - "), std::string_view("Meet \u2013 ")})
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  if (!prefixed) return std::nullopt;
  std::string subject = text::trim(before(before(rest, " \u2013 "), " - "));
  if (subject.empty()) return std::nullopt;
  if (auto code = meet_code_in_text(subject); code && *code == text::to_lower(subject)) return std::nullopt;
  return subject;
}

std::vector<std::string> names_from_title(std::string_view subject) {
  std::string joined(subject);
  for (size_t at; (at = joined.find(" & ")) != std::string::npos;) joined.replace(at, 3, " and ");
  std::vector<std::string> parts;
  std::string_view rest(joined);
  for (;;) {
    size_t at = rest.find(" and ");
    parts.push_back(text::trim(rest.substr(0, at)));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 5);
  }
  if (parts.size() < 2) return {};
  for (const auto& part : parts) {
    auto words = text::split_white(part);
    if (words.empty() || words.size() > 4) return {};
    for (const auto& w : words)
      if (!is_name_word(w)) return {};
  }
  return parts;
}

}  // namespace storage
