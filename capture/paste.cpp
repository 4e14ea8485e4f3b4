// Markdown to HTML and plain text, the clipboard hand-over, word measures.
#include "capture/paste.h"

#include <algorithm>
#include <unordered_map>

#include "capture/screen_look.h"
#include "core/text.h"

namespace paste {
namespace {

std::string without_bold_marks(std::string s) {
  for (const char* m : {"**", "__"})
    for (size_t p; (p = s.find(m)) != std::string::npos;) s.erase(p, 2);
  return s;
}

}  // namespace

std::string inline_html(std::string_view block) {
  std::string esc;
  for (char c : block) {
    if (c == '&') esc += "&amp;";
    else if (c == '<') esc += "&lt;";
    else if (c == '>') esc += "&gt;";
    else esc += c;
  }
  std::string out;
  size_t i = 0;
  while (i < esc.size()) {
    const size_t open = esc.find("**", i);
    if (open == std::string::npos) break;
    const size_t close = esc.find("**", open + 2);
    if (close == std::string::npos) break;
    out += esc.substr(i, open - i);
    out += "<strong>" + esc.substr(open + 2, close - open - 2) + "</strong>";
    i = close + 2;
  }
  out += esc.substr(i);
  return out;
}

std::pair<std::string, std::string> markdown_to_html(std::string_view markdown) {
  std::string src(markdown);
  for (size_t p; (p = src.find("\r\n")) != std::string::npos;) src.replace(p, 2, "\n");
  std::vector<std::string> lines;
  size_t i = 0;
  while (i <= src.size()) {
    size_t j = src.find('\n', i);
    if (j == std::string::npos) j = src.size();
    lines.push_back(text::trim(src.substr(i, j - i)));
    i = j + 1;
  }
  std::string html = "<meta charset=\"utf-8\">";
  std::vector<std::string> plain;
  std::string open;  // "", "ul" or "ol"
  auto close = [&] {
    if (!open.empty()) html += "</" + open + ">", open.clear();
  };
  for (const auto& line : lines) {
    if (line.empty()) {
      close();
      if (!plain.empty() && !plain.back().empty()) plain.emplace_back();
      continue;
    }
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ' &&
        !text::trim(line.substr(hashes)).empty()) {
      close();
      const std::string t = text::trim(line.substr(hashes));
      const std::string tag = hashes == 1 ? "h1" : hashes == 2 ? "h2" : "h3";
      html += "<" + tag + ">" + inline_html(t) + "</" + tag + ">";
      plain.push_back(without_bold_marks(t));
      continue;
    }
    std::optional<std::string> item;
    std::string kind;
    if (line.starts_with("- ") || line.starts_with("* ")) item = line.substr(2), kind = "ul";
    else if (line.starts_with("\u2022 ")) item = line.substr(4), kind = "ul";
    else if (size_t dot = line.find(". "); dot >= 1 && dot <= 3 && dot != std::string::npos &&
                                           std::all_of(line.begin(), line.begin() + dot, [](char c) { return c >= '0' && c <= '9'; }))
      item = line.substr(dot + 2), kind = "ol";
    if (item) {
      if (open != kind) close(), html += "<" + kind + ">", open = kind;
      html += "<li>" + inline_html(*item) + "</li>";
      plain.push_back((kind == "ul" ? "\u2022 " : "- ") + without_bold_marks(*item));
      continue;
    }
    close();
    html += "<p>" + inline_html(line) + "</p>";
    plain.push_back(without_bold_marks(line));
  }
  close();
  while (!plain.empty() && plain.back().empty()) plain.pop_back();
  std::string p;
  for (size_t k = 0; k < plain.size(); ++k) p += (k ? "\n" : "") + plain[k];
  return {html, p};
}

std::vector<std::string> words(std::string_view t) {
  std::vector<std::string> out;
  for (const auto& piece : text::split_white(t)) {
    std::string w = text::to_lower(text::trim_non_alnum(piece, true, true));
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

double word_coverage(std::string_view a, std::string_view b) {
  const auto wa = words(a);
  if (wa.empty()) return 1.0;
  std::unordered_map<std::string, int> bag;
  for (auto& w : words(b)) ++bag[w];
  size_t hits = 0;
  for (const auto& w : wa)
    if (auto it = bag.find(w); it != bag.end() && it->second > 0) --it->second, ++hits;
  return static_cast<double>(hits) / static_cast<double>(wa.size());
}

bool press_command_key(uint16_t code) {
  auto d = screen_look::desk();
  return d && d->keys && d->keys->press(code, true);
}

}  // namespace paste

namespace paste {

bool paste_rich(const std::optional<std::string>& html, std::string_view plain) {
  auto d = screen_look::desk();
  if (!d || !d->clipboard) return false;
  clip::Clipboard& board = *d->clipboard;
  const clip::Snapshot before = board.snapshot();
  clip::Targets targets;
  if (html) targets.emplace_back("text/html", *html);
  // Plain text always sits beside the HTML: a plain entry ignores an
  // HTML-only clipboard.
  targets.emplace_back("UTF8_STRING", std::string(plain));
  targets.emplace_back("text/plain;charset=utf-8", std::string(plain));
  // Whether the paste worked is whether Ctrl+V was sent.
  const bool done = board.offer(std::move(targets)) && press_command_key(keys::kV);
  // Until the app has fetched the piece, putting the user's clipboard back
  // would make a busy app paste that instead.
  board.wait_fetched(600, 3000);
  restore_pasteboard(board, before);
  return done;
}

void restore_pasteboard(clip::Clipboard& board, const clip::Snapshot& snapshot) {
  if (snapshot.owned && !snapshot.targets.empty()) board.offer(snapshot.targets);
  else board.release();
}

}  // namespace paste
