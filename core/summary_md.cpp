#include "core/summary_md.h"

#include <algorithm>

#include "core/lines.h"
#include "core/text.h"

namespace summary_md {

namespace {

// How many bytes of white space the line begins with.
size_t leading_white_bytes(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    size_t next = i;
    if (!text::is_white_space(text::decode_next(line, next))) break;
    i = next;
  }
  return i;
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

std::string joined_text(const std::vector<Span>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.text;
  return out;
}

std::string shortened(const std::string& sentence) {
  if (text::char_count(sentence) < 59) return sentence;
  std::string built;
  // The words taken so far and the next word, the space between them not
  // counted, stay below 58 characters.
  for (const auto& word : text::split_white(sentence)) {
    if (text::char_count(built) + text::char_count(word) >= 58) break;
    built = built.empty() ? word : built + " " + word;
  }
  if (built.empty()) built = text::first_chars(sentence, 58);
  return built + "\u2026";
}

}  // namespace

std::vector<Span> spans(std::string_view rest) {
  std::vector<Span> out;
  while (true) {
    size_t open = rest.find("**");
    size_t close = open == std::string_view::npos ? open : rest.find("**", open + 2);
    if (close == std::string_view::npos) {
      if (!rest.empty()) out.push_back({false, std::string(rest)});
      break;
    }
    if (open > 0) out.push_back({false, std::string(rest.substr(0, open))});
    if (close > open + 2) out.push_back({true, std::string(rest.substr(open + 2, close - open - 2))});
    rest.remove_prefix(close + 2);
  }
  if (out.empty()) out.push_back({false, ""});
  return out;
}

std::vector<Block> parse(std::string_view text) {
  std::vector<Block> blocks;
  std::vector<std::string> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    std::string joined;
    for (const auto& l : pending) joined += (joined.empty() ? "" : " ") + l;
    pending.clear();
    std::string t = text::trim(joined);
    if (!t.empty()) blocks.push_back(Paragraph{spans(t)});
  };
  for (std::string_view raw : text::lines_of(text)) {
    std::string_view line = text::trim_end(raw);
    const size_t indent = leading_white_bytes(line);
    std::string_view body = line.substr(indent);
    if (body.empty()) {
      flush();
      continue;
    }
    if (body.starts_with("- ") || body.starts_with("* ") || body.starts_with("\u2022 ")) {
      flush();
      std::string_view rest = body.substr(body.starts_with("\u2022 ") ? 4 : 2);
      Bullet item{spans(text::trim(rest)), false, static_cast<uint8_t>(indent >= 2 ? 1 : 0)};
      if (!blocks.empty() && std::holds_alternative<Bullets>(blocks.back())) {
        std::get<Bullets>(blocks.back()).items.push_back(std::move(item));
      } else {
        blocks.push_back(Bullets{{std::move(item)}});
      }
      continue;
    }
    std::string t = text::trim(line);
    if (auto h = heading_text(t)) {
      flush();
      blocks.push_back(Heading{std::move(*h)});
      continue;
    }
    pending.push_back(std::move(t));
  }
  flush();
  return blocks;
}

std::string display_title(const std::optional<std::string>& summary, std::string_view fallback) {
  if (!summary) return std::string(fallback);
  auto blocks = parse(*summary);
  for (const auto& b : blocks)
    if (auto* h = std::get_if<Heading>(&b); h && !h->text.empty()) return h->text;
  for (const auto& b : blocks) {
    auto* p = std::get_if<Paragraph>(&b);
    if (!p) continue;
    std::string all = joined_text(p->spans);
    std::string sentence = text::trim(std::string_view(all).substr(0, all.find_first_of(".!?")));
    if (sentence.size() >= 12) return shortened(sentence);
  }
  return std::string(fallback);
}

std::string normalise(std::string_view line) {
  std::string out;
  for (const auto& w : text::alnum_words(text::to_lower(line))) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> note_keys(std::string_view own_notes) {
  std::vector<std::string> keys;
  for (std::string_view raw : text::lines_of(own_notes)) {
    std::string t = text::trim(raw);
    std::string_view rest = t;
    while (true) {
      if (rest.starts_with("*") || rest.starts_with("-")) {
        rest.remove_prefix(1);
      } else if (rest.starts_with("\u2022")) {
        rest.remove_prefix(3);
      } else {
        break;
      }
    }
    std::string key = normalise(text::trim(rest));
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

void mark_mine(std::vector<Block>& blocks, std::string_view own_notes) {
  auto keys = note_keys(own_notes);
  if (keys.empty()) return;
  for (auto& b : blocks) {
    auto* list = std::get_if<Bullets>(&b);
    if (!list) continue;
    for (auto& item : list->items)
      item.mine = std::find(keys.begin(), keys.end(), normalise(joined_text(item.spans))) != keys.end();
  }
}

jsonx::ordered_json to_json(const Span& span) {
  jsonx::ordered_json j;
  j["kind"] = span.strong ? "strong" : "text";
  j["text"] = span.text;
  return j;
}

namespace {
jsonx::ordered_json spans_json(const std::vector<Span>& spans) {
  auto out = jsonx::ordered_json::array();
  for (const auto& s : spans) out.push_back(to_json(s));
  return out;
}
}  // namespace

jsonx::ordered_json to_json(const Bullet& bullet) {
  jsonx::ordered_json j;
  j["spans"] = spans_json(bullet.spans);
  j["depth"] = bullet.depth;
  j["mine"] = bullet.mine;
  return j;
}

jsonx::ordered_json to_json(const Block& block) {
  jsonx::ordered_json j;
  if (auto* h = std::get_if<Heading>(&block)) {
    j["kind"] = "heading";
    j["text"] = h->text;
  } else if (auto* p = std::get_if<Paragraph>(&block)) {
    j["kind"] = "paragraph";
    j["spans"] = spans_json(p->spans);
  } else {
    j["kind"] = "bullets";
    j["items"] = jsonx::ordered_json::array();
    for (const auto& item : std::get<Bullets>(block).items) j["items"].push_back(to_json(item));
  }
  return j;
}

jsonx::ordered_json to_json(const std::vector<Block>& blocks) {
  auto out = jsonx::ordered_json::array();
  for (const auto& b : blocks) out.push_back(to_json(b));
  return out;
}

}  // namespace summary_md
