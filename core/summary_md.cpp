#include "core/summary_md.h"

#include "core/text.h"

namespace summary_md {

namespace {

// What a title can come from: the headings and paragraph texts of the
// summary, in order. Paragraph texts have their paired "**" marks removed,
// as their spans would show them.
struct TitleSource {
  bool heading = false;
  std::string text;
};

std::string without_paired_marks(std::string_view t) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = t.find("**", pos);
    size_t close = open == std::string_view::npos ? open : t.find("**", open + 2);
    if (close == std::string_view::npos) {
      out.append(t.substr(pos));
      return out;
    }
    out.append(t.substr(pos, open - pos));
    out.append(t.substr(open + 2, close - open - 2));
    pos = close + 2;
  }
}

std::optional<std::string> heading_text(std::string_view t) {
  size_t hashes = t.find_first_not_of('#');
  if (hashes != 0 && hashes != std::string_view::npos && t[hashes] == ' ') return text::trim(t.substr(hashes + 1));
  if (t.size() >= 4 && t.starts_with("**") && t.ends_with("**")) {
    std::string_view inner = t.substr(2, t.size() - 4);
    if (inner.find("**") == std::string_view::npos && inner.size() <= 60 && !inner.ends_with('.')) {
      while (inner.ends_with(':')) inner.remove_suffix(1);
      return text::trim(inner);
    }
  }
  return std::nullopt;
}

std::vector<TitleSource> title_sources(std::string_view summary) {
  std::vector<TitleSource> out;
  std::string pending;
  auto flush = [&] {
    std::string joined = text::trim(pending);
    pending.clear();
    if (!joined.empty()) out.push_back({false, without_paired_marks(joined)});
  };
  size_t start = 0;
  while (start <= summary.size()) {
    size_t end = summary.find('\n', start);
    if (end == std::string_view::npos) end = summary.size();
    std::string_view line = summary.substr(start, end - start);
    start = end + 1;
    std::string t = text::trim(line);
    if (t.empty() || t.starts_with("- ") || t.starts_with("* ") || t.starts_with("\u2022 ")) {
      flush();
      continue;
    }
    if (auto h = heading_text(t)) {
      flush();
      out.push_back({true, *h});
      continue;
    }
    if (!pending.empty()) pending += ' ';
    pending += t;
  }
  flush();
  return out;
}

std::string shortened(const std::string& sentence) {
  if (text::char_count(sentence) < 59) return sentence;
  std::string built;
  for (const auto& word : text::split_white(sentence)) {
    std::string next = built.empty() ? word : built + " " + word;
    if (text::char_count(next) >= 58) break;
    built = std::move(next);
  }
  if (built.empty()) built = text::first_chars(sentence, 58);
  return built + "\u2026";
}

}  // namespace

// placeholder: replaced by the summary reader.
std::vector<Block> to_markdown(std::string_view) { return {}; }

// placeholder: replaced by the summary reader.
void mark_my_notes(std::vector<Block>&, std::string_view) {}

std::string display_title(const std::optional<std::string>& summary, std::string_view fallback) {
  if (!summary) return std::string(fallback);
  auto sources = title_sources(*summary);
  for (const auto& s : sources)
    if (s.heading && !s.text.empty()) return s.text;
  for (const auto& s : sources) {
    if (s.heading) continue;
    std::string sentence = text::trim(std::string_view(s.text).substr(0, s.text.find_first_of(".!?")));
    if (sentence.size() >= 12) return shortened(sentence);
  }
  return std::string(fallback);
}

}  // namespace summary_md
