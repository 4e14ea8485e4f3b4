// The small text rules of live assist: answer kinds, key words, clipping,
// headlines, transcript lines for prompts, reading a reply's first-line
// label, the card text and the headlines of recent answers.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"
#include "meetings/assist.h"

namespace meeting_assist {
namespace {

constexpr std::array<std::string_view, 11> kLabelWords = {"OWN",     "CHECK",   "NONE",        "REMARK",
                                                          "REPEAT",  "UNKNOWN", "OPINION",     "INSTRUCTION",
                                                          "GARBLED", "INCOMPLETE", "UNCLEAR"};
constexpr int64_t kRecentNs = 300'000'000'000;

bool label_word(std::string_view w) {
  return std::find(kLabelWords.begin(), kLabelWords.end(), w) != kLabelWords.end();
}

std::string remove_all(std::string s, std::string_view what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
  return s;
}

std::string rtrim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string_view ltrim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

struct Recent {
  std::mutex mutex;
  std::vector<std::pair<std::string, int64_t>> entries;
};
Recent& recent() {
  static Recent r;
  return r;
}

}  // namespace

std::string_view call_kind_name(CallKind kind) {
  switch (kind) {
    case CallKind::Working: return "Working";
    case CallKind::Stakes: return "Stakes";
    case CallKind::Unsure: break;
  }
  return "Unsure";
}

std::string debug_name(AnswerKind kind) {
  switch (kind.type) {
    case AnswerKind::Type::Turn: return "Turn";
    case AnswerKind::Type::HelpNow: return "HelpNow";
    case AnswerKind::Type::Typed: return "Typed";
    case AnswerKind::Type::Action: break;
  }
  static constexpr std::array<std::string_view, 5> names = {"WhatToSay", "FollowUps", "FactCheck", "Explain", "Recap"};
  return fmt::format("Action({})", names[static_cast<size_t>(kind.action)]);
}

std::string_view card_label(AnswerKind kind) {
  switch (kind.type) {
    case AnswerKind::Type::Turn: return "Live answer";
    case AnswerKind::Type::HelpNow: return "What to say";
    case AnswerKind::Type::Typed: return "You asked";
    case AnswerKind::Type::Action: break;
  }
  static constexpr std::array<std::string_view, 5> labels = {"What to say", "Follow-ups", "Fact-check", "Explain",
                                                             "Recap"};
  return labels[static_cast<size_t>(kind.action)];
}

bool asked(AnswerKind kind) { return kind.type != AnswerKind::Type::Turn; }

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// ---- Text functions ----

std::vector<std::string> key_words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : text::alnum_words(text))
    if (text::char_count(piece) >= 3) out.push_back(text::to_lower(piece));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double overlap(const std::vector<std::string>& words, std::string_view text) {
  const auto theirs = key_words(text);
  size_t hits = 0;
  for (const auto& w : words)
    if (std::binary_search(theirs.begin(), theirs.end(), w)) ++hits;
  return static_cast<double>(hits) / static_cast<double>(std::max<size_t>(1, words.size()));
}

std::string clip(std::string_view text, size_t n) {
  if (text::char_count(text) <= n) return std::string(text);
  return text::first_chars(text, n) + "…";
}

std::string headline(std::string_view body) {
  for (const auto& line : split_lines(body)) {
    const std::string t = text::trim(line);
    if (t.empty() || t.starts_with("-")) continue;
    if (t.size() >= 4 && text::ascii_iequal(std::string_view(t).substr(0, 4), "say:")) continue;
    std::string h = t;
    for (std::string_view mark : {"(from memory)", "(general knowledge)", "(from the web)", "(suggestion)"})
      h = remove_all(std::move(h), mark);
    h = text::trim(h);
    return h.empty() ? "Answer" : h;
  }
  return "Answer";
}

std::vector<std::string> prompt_lines(const std::vector<Line>& lines) {
  return prompt_lines_last(lines, lines.size());
}

std::vector<std::string> prompt_lines_last(const std::vector<Line>& lines, size_t n) {
  std::vector<std::string> out;
  const size_t from = lines.size() > n ? lines.size() - n : 0;
  for (size_t i = from; i < lines.size(); ++i)
    out.push_back(fmt::format("{}: {}", lines[i].speaker == meeting_transcribe::Speaker::Me ? "You" : "Them",
                              lines[i].text));
  return out;
}

// ---- Reply labels ----

FirstLine classify_first_line(std::string_view line) {
  const std::string t = text::trim(line);
  const std::string up = text::to_upper_full(t);
  size_t n = 0;
  while (n < up.size() && std::isalpha(static_cast<unsigned char>(up[n])) && static_cast<unsigned char>(up[n]) < 0x80)
    ++n;
  const std::string word = up.substr(0, n);
  const std::string rest = std::string(ltrim_ascii(text::trim(std::string_view(t).substr(std::min(n, t.size())))));
  if (label_word(word)) {
    bool skip = rest.empty() || t.starts_with(word);
    if (!skip) {
      size_t i = 0;
      const int32_t c = text::decode_next(rest, i);
      skip = !(text::is_alpha(c) || text::is_numeric(c));
    }
    if (skip) return {FirstLine::Kind::Skip, {}};
  }
  if (word.size() >= 7 && t.starts_with(word) && !word.starts_with("ANSWER")) return {FirstLine::Kind::Skip, {}};
  if (up.starts_with("WEB:")) {
    std::string query = text::trim(std::string_view(t).substr(std::min<size_t>(4, t.size())));
    if (!query.empty()) return {FirstLine::Kind::Web, std::move(query)};
    return {FirstLine::Kind::Answer, {}};
  }
  return {FirstLine::Kind::Answer, {}};
}

bool is_bare_label(std::string_view line) {
  std::string t = text::trim(line);
  while (!t.empty() && (t.back() == ':' || t.back() == '.')) t.pop_back();
  return label_word(text::to_upper_full(t));
}

std::string card_text(std::string_view reply) {
  const std::string_view r = ltrim_ascii(reply);
  const size_t nl = r.find('\n');
  const std::string_view first = r.substr(0, nl);
  std::string body;
  const std::string first_trimmed = text::trim(first);
  if (text::to_upper_full(first_trimmed).starts_with("ANSWER")) {
    std::string_view head = std::string_view(first_trimmed).substr(std::min<size_t>(6, first_trimmed.size()));
    while (true) {
      if (!head.empty() && (head.front() == ' ' || head.front() == '-' || head.front() == ':')) head.remove_prefix(1);
      else if (head.starts_with("—")) head.remove_prefix(std::string_view("—").size());
      else break;
    }
    const std::string h = text::trim(head);
    std::string_view rest = nl == std::string_view::npos ? std::string_view() : r.substr(nl + 1);
    while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    body = h.empty() ? std::string(rest) : h + "\n" + std::string(rest);
  } else {
    body = std::string(r);
  }
  body = remove_all(std::move(body), "**");
  const auto lines = split_lines(body);
  if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return is_bare_label(l); })) {
    std::string kept;
    bool first_line = true;
    for (const auto& l : lines) {
      if (is_bare_label(l)) continue;
      if (!first_line) kept += "\n";
      kept += l;
      first_line = false;
    }
    body = rtrim(std::move(kept));
  }
  return body;
}

meeting_helper::Card answer_card(std::string id, std::string body, std::vector<std::string> sources, bool streaming,
                                 std::string label) {
  meeting_helper::Card card;
  card.kind = "assist";
  card.title = headline(body);
  card.body = std::move(body);
  card.sources = std::move(sources);
  card.confidence = 1.0;
  card.at = std::max<int64_t>(0, vclock::get().now_ms());
  card.id = std::move(id);
  card.streaming = streaming;
  card.label = std::move(label);
  return card;
}

void remember_answered(std::string_view body) {
  const int64_t now = vclock::get().mono_ns();
  std::lock_guard lock(recent().mutex);
  auto& e = recent().entries;
  e.emplace_back(headline(body), now);
  std::erase_if(e, [&](const auto& entry) { return now - entry.second >= kRecentNs; });
}

std::vector<std::string> recent_answers() {
  const int64_t now = vclock::get().mono_ns();
  std::lock_guard lock(recent().mutex);
  std::vector<std::string> out;
  for (const auto& [headline_text, at] : recent().entries)
    if (now - at < kRecentNs) out.push_back(headline_text);
  return out;
}

void clear_recent_answers() {
  std::lock_guard lock(recent().mutex);
  recent().entries.clear();
}

void web_source_labels(std::vector<std::string>& labels, const std::vector<WebSource>& sources) {
  for (const auto& s : sources) labels.push_back(fmt::format("{} — {}", s.title, s.url));
}

}  // namespace meeting_assist
