// Message lines for loop prompts and the reader's names shown as "You".
#include "loops/message_lines.h"

#include <fmt/format.h>

#include "core/text.h"
#include "loops/recognisers.h"

namespace tasks {
namespace {

std::string label_of(const storage::Message& m) {
  if (m.direction == "outgoing") return "You";
  return m.sender.value_or("Unknown");
}

std::string spaces_for_line_feeds(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

}  // namespace

std::pair<std::string, bool> replace_whole_word(std::string_view text, std::string_view word,
                                                std::string_view replacement) {
  if (word.empty()) return {std::string(text), false};
  const recognise::Lowered lower(text);
  const std::string needle = recognise::Lowered(word).text;
  const std::string_view hay = lower.text;
  std::string out;
  size_t copied = 0;  // original bytes already copied
  bool replaced = false;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) {
    const size_t end = at + needle.size();
    if (recognise::is_letter_or_digit_before(hay, at) || recognise::is_letter_or_digit_at(hay, end)) continue;
    const size_t from = lower.origin[at], to = lower.origin[end];
    out.append(text.substr(copied, from - copied));
    out.append(replacement);
    copied = to;
    replaced = true;
  }
  out.append(text.substr(copied));
  return {std::move(out), replaced};
}

std::pair<std::string, bool> replace_own_names(std::string_view text, const std::vector<std::string>& own_names) {
  std::string out(text);
  bool any = false;
  for (const auto& raw : own_names) {
    const std::string name = text::trim(raw);
    if (text::char_count(name) < 3) continue;
    auto [at_form, a] = replace_whole_word(out, "@" + name, "@You");
    auto [plain, b] = replace_whole_word(at_form, name, "You");
    out = std::move(plain);
    any = any || a || b;
  }
  return {std::move(out), any};
}

std::optional<std::string> replied_sender(const std::vector<storage::Message>& messages, std::string_view quote) {
  const std::string q = text::trim(quote);
  if (text::char_count(q) <= 3) return std::nullopt;
  for (size_t i = messages.size(); i-- > 0;) {
    const std::string t = text::trim(messages[i].text);
    // An empty text (a picture, a sticker) begins every quote; it is no source.
    if (t.empty()) continue;
    if (t == q || t.starts_with(q) || q.starts_with(t)) return label_of(messages[i]);
  }
  return std::nullopt;
}

std::string shorten_quote(std::string_view text) {
  if (text::char_count(text) <= 90) return std::string(text);
  std::string cut = text::first_chars(text, 90);
  if (size_t space = cut.rfind(' '); space != std::string::npos && space > 45) cut.resize(space);
  return cut + "…";
}

std::vector<std::string> message_lines(const std::vector<storage::Message>& messages,
                                       const std::vector<std::string>& own_names) {
  std::vector<std::string> lines;
  lines.reserve(messages.size());
  for (const auto& m : messages) {
    const std::string label = label_of(m);
    if (resolution::is_reaction_notice(m.text)) {
      lines.push_back(fmt::format("[{}] (reacted to your message)", label));
      continue;
    }
    const std::string body = replace_own_names(spaces_for_line_feeds(m.text), own_names).first;
    const std::string quote = m.reply_to_text ? text::trim(*m.reply_to_text) : std::string();
    if (quote.empty()) {
      lines.push_back(fmt::format("[{}] {}", label, body));
      continue;
    }
    const auto from = replied_sender(messages, quote);
    const std::string prefix = from ? *from + ": " : std::string();
    const std::string shown = shorten_quote(replace_own_names(spaces_for_line_feeds(quote), own_names).first);
    lines.push_back(fmt::format("[{}] (replying to {}\"{}\") {}", label, prefix, shown, body));
  }
  return lines;
}

}  // namespace tasks
