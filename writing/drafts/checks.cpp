// A draft's checklist against its platform's posting guide, computed from
// the text alone: the opening, something to answer, hashtags, links,
// length and, on LinkedIn, paragraph length.
#include <fmt/format.h>

#include "core/platform_key.h"
#include "core/text.h"
#include "writing/drafts/drafts.h"

namespace drafts {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

bool has_answer_hook(std::string_view text) {
  for (char c : text)
    if (c == '?' || (c >= '0' && c <= '9')) return true;
  return false;
}

Check make(std::string label, bool ok, std::string pass, std::string otherwise) {
  return Check{std::move(label), ok, ok ? std::move(pass) : std::move(otherwise)};
}

}  // namespace

std::string opening(const std::vector<std::string>& parts) {
  if (parts.empty()) return "";
  std::string_view rest(parts.front());
  std::string line;
  for (;;) {
    size_t nl = rest.find('\n');
    if (auto t = text::trim(rest.substr(0, nl)); !t.empty()) {
      line = std::move(t);
      break;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (size_t i = 0; i + 1 < line.size(); ++i)
    if ((line[i] == '.' || line[i] == '!' || line[i] == '?') && line[i + 1] == ' ') return line.substr(0, i + 1);
  return line;
}

size_t hashtag_count(std::string_view text) {
  size_t count = 0;
  for (const auto& word : text::split_white(text)) {
    if (word.size() < 2 || word[0] != '#') continue;
    size_t i = 1;
    if (text::is_alnum(text::decode_next(word, i))) ++count;
  }
  return count;
}

std::string bare_word(std::string_view word) {
  return std::string(
      text::trim_ends(word, [](int32_t c) { return !text::is_alnum(c) && !text::ascii_one_of(c, ":./"); }));
}

bool has_link(std::string_view text) {
  for (const auto& word : text::split_white(text)) {
    const std::string bare = bare_word(word);
    if (bare.size() > 3 && (bare.starts_with("http") || bare.starts_with("www."))) return true;
    if (bare.ends_with('.')) continue;
    const size_t first_dot = bare.find('.');
    if (first_dot == std::string::npos || first_dot <= 1) continue;
    const std::string_view last = std::string_view(bare).substr(bare.rfind('.') + 1);
    bool lower = last.size() >= 2 && last.size() <= 6;
    for (char c : last) lower = lower && c >= 'a' && c <= 'z';
    if (lower) return true;
  }
  return false;
}

std::vector<Check> checks(const std::vector<std::string>& parts, std::string_view platform) {
  const std::string open = opening(parts);
  const size_t open_chars = text::char_count(open);
  std::vector<Check> out;
  if (platform_key(platform) == "linkedin") {
    const std::string text = joined(parts, "\n\n");
    const size_t tags = hashtag_count(text);
    const size_t length = text::char_count(text);
    const size_t longest = longest_piece(trimmed_pieces(text, "\n\n"));
    out.push_back(make("Opening before the fold", open_chars >= 1 && open_chars <= 140,
                       "it reads whole before \"\u2026see more\"; the click to expand is scored",
                       fmt::format("the first sentence is {} characters; a phone shows about {} before "
                                   "\"\u2026see more\"",
                                   open_chars, 140)));
    const std::string answer = "a real question or a specific number; comments carry more than reactions";
    out.push_back(make("Something real to answer", has_answer_hook(text), answer, answer));
    out.push_back(make("Three hashtags at most", tags <= 3, "optional; they only label the topic",
                       fmt::format("{} hashtags; they no longer add reach", tags)));
    out.push_back(make("No link in the post", !has_link(text), "the post stands without a click",
                       "links cost reach, and putting one in the comments costs it too; add it after the first "
                       "hour"));
    const std::string fits = fmt::format("{} of {} characters", length, 3000);
    out.push_back(make("Fits in a post", length <= 3000, fits, fits));
    out.push_back(make("Short paragraphs", longest <= 300, "easy to read on a phone",
                       fmt::format("one paragraph is {} characters; most people read on a phone", longest)));
    return out;
  }
  const std::string text = joined(parts, "\n");
  const size_t longest = longest_piece(parts);
  // An empty opening fails while keeping the passing note.
  out.push_back(Check{"Hook in the first line", open_chars >= 1 && open_chars <= 110,
                      open_chars <= 110 ? "readers decide to stop or scroll on it"
                                        : fmt::format("the opening is {} characters; readers decide there",
                                                      open_chars)});
  const std::string reply = "a question or a specific number; replies outweigh likes";
  out.push_back(make("Something to reply to", has_answer_hook(text), reply, reply));
  out.push_back(make("No hashtags", hashtag_count(text) == 0, "X says they are not needed", "X says they are not needed"));
  out.push_back(make("No link in the post", !has_link(text), "the post stands without a click",
                     "put it in your first reply, or make the post complete without it"));
  out.push_back(make(parts.size() < 2 ? "Fits in one post" : "Each part fits in a post", longest <= 280,
                     fmt::format("{} of {} characters", longest, 280),
                     fmt::format("{} characters; over {} needs Premium", longest, 280)));
  return out;
}

}  // namespace drafts
