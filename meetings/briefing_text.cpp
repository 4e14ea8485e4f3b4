// Splitting a brief into greeting, sentences and closing question.
#include "meetings/briefing_text.h"

#include <array>

#include "core/text.h"

namespace briefing_text {

namespace {

constexpr std::array<std::string_view, 14> kAbbreviations = {"mr", "ms",  "dr",  "sr",  "jr",   "st",   "vs",
                                                             "no", "mrs", "etc", "e.g", "i.e", "prof", "approx"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_closer(char c) { return c == '"' || c == '\'' || c == ')' || c == ']'; }

size_t word_count(std::string_view s) { return text::split_white(s).size(); }

// Whether the "." at `at` is part of a number or an abbreviation.
bool dot_continues(std::string_view s, size_t at) {
  if (at > 0 && at + 1 < s.size() && is_digit(s[at - 1]) && is_digit(s[at + 1])) return true;
  size_t start = at;
  while (start > 0 && !is_space(s[start - 1])) --start;
  std::string word = text::to_lower(text::trim_non_alnum(s.substr(start, at - start), true, false));
  for (auto a : kAbbreviations)
    if (word == a) return true;
  return false;
}

std::vector<std::string> sentences(std::string_view s) {
  std::vector<std::string> out;
  auto push = [&](std::string_view piece) {
    std::string t = text::trim(piece);
    if (!t.empty()) out.push_back(std::move(t));
  };
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '.' && c != '!' && c != '?') continue;
    if (c == '.' && dot_continues(s, i)) continue;
    size_t end = i + 1;
    while (end < s.size() && is_closer(s[end])) ++end;
    if (end < s.size() && !is_space(s[end])) continue;
    push(s.substr(begin, end - begin));
    begin = end;
    i = end == 0 ? 0 : end - 1;
  }
  if (begin < s.size()) push(s.substr(begin));
  return out;
}

}  // namespace

Parts for_speech(std::string_view input) {
  Parts p;
  const std::string trimmed = text::trim(input);
  std::string body = trimmed;
  for (std::string_view sep : {" -- ", " \u2014 ", " \u2013 ", ", "}) {
    size_t at = trimmed.find(sep);
    if (at == std::string::npos) continue;
    std::string_view head = std::string_view(trimmed).substr(0, at);
    if (word_count(head) <= 3 && text::char_count(head) <= 24 && !head.ends_with('.')) {
      p.greeting = std::string(head);
      body = text::trim(std::string_view(trimmed).substr(at + sep.size()));
      break;
    }
  }
  p.points = sentences(body);
  const size_t n = p.points.size();
  if (n >= 2 && p.points.back().ends_with('?') && word_count(p.points.back()) <= 12) {
    p.closing = p.points.back();
    p.points.pop_back();
    if (n >= 3 && p.points.back().starts_with("I can ")) {
      p.closing = p.points.back() + " " + p.closing;
      p.points.pop_back();
    }
  }
  return p;
}

nlohmann::ordered_json to_json(const Parts& p) {
  nlohmann::ordered_json j;
  j["greeting"] = p.greeting;
  j["points"] = p.points;
  j["closing"] = p.closing;
  return j;
}

}  // namespace briefing_text
