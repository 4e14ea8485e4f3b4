// What the user may change on a card before confirming it, kind by kind,
// and the card's title and preview rebuilt from the changed payload. Also
// the detail-word test the writing voice keeps numbers, links and mentions
// with.
#include <fmt/format.h>

#include "core/lines.h"
#include "core/text.h"
#include "google/actions.h"
#include "google/actions_args.h"

namespace actions {
namespace {

using ojson = nlohmann::ordered_json;

std::string payload_text(const ojson& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ojson& payload_of(PendingAction& card) {
  if (!card.payload.is_object()) card.payload = ojson::object();
  return card.payload;
}

// The key's string trimmed, when the edit gives a string.
std::optional<std::string> edit_text(const nlohmann::json& edit, std::string_view key) {
  const auto* v = arg(edit, key);
  if (!v || !v->is_string()) return std::nullopt;
  return text::trim(v->get_ref<const std::string&>());
}

void apply_nonempty(PendingAction& card, const nlohmann::json& edit, const char* key) {
  if (auto v = edit_text(edit, key); v && !v->empty()) payload_of(card)[key] = *v;
}

void rebuild_event(PendingAction& card) {
  const std::string title = payload_text(card.payload, "title");
  const std::string description = payload_text(card.payload, "description");
  auto lines = text::lines_of(card.preview);
  // The title takes the first line's place, even when it is empty.
  std::vector<std::string> block;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && lines[i].empty()) break;
    block.emplace_back(i == 0 ? std::string_view(title) : lines[i]);
  }
  if (block.empty()) block.push_back(title);
  card.preview = joined(block, "\n") + (description.empty() ? "" : "\n\n" + description);
  const size_t comma = card.title.find(", ");
  card.title = comma == std::string::npos ? "Google Calendar · " + title
                                          : "Google Calendar · " + title + ", " + card.title.substr(comma + 2);
}

std::optional<std::string> edit_email(PendingAction& card, const nlohmann::json& edit) {
  if (const auto* to = arg(edit, "to")) {
    std::vector<std::string> pieces;
    auto add = [&](std::string_view s) {
      std::string t = text::trim(s);
      if (!t.empty()) pieces.push_back(std::move(t));
    };
    if (to->is_string()) {
      const std::string& s = to->get_ref<const std::string&>();
      size_t start = 0;
      while (start <= s.size()) {
        size_t end = s.find_first_of(",;", start);
        if (end == std::string::npos) end = s.size();
        add(std::string_view(s).substr(start, end - start));
        start = end + 1;
      }
    } else if (to->is_array()) {
      for (const auto& e : *to)
        if (e.is_string()) add(e.get_ref<const std::string&>());
    }
    if (pieces.empty() || !std::all_of(pieces.begin(), pieces.end(), header_safe_recipient))
      return "Each recipient needs an email address.";
    payload_of(card)["to"] = pieces;
  }
  if (auto subject = edit_text(edit, "subject")) payload_of(card)["subject"] = subject->empty() ? "(no subject)" : *subject;
  apply_nonempty(card, edit, "body");
  if (const auto* attach = arg(edit, "attach"); attach && attach->is_array()) {
    std::vector<std::string> keep;
    for (const auto& e : *attach)
      if (e.is_string()) keep.push_back(e.get<std::string>());
    ojson kept = ojson::array();
    auto& payload = payload_of(card);
    if (auto it = payload.find("attach"); it != payload.end() && it->is_array())
      for (const auto& entry : *it) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id != entry.end() && id->is_string() &&
            std::find(keep.begin(), keep.end(), id->get<std::string>()) != keep.end())
          kept.push_back(entry);
      }
    payload["attach"] = std::move(kept);
  }
  std::vector<std::string> to;
  if (auto it = card.payload.find("to"); it != card.payload.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) to.push_back(e.get<std::string>());
  const std::string recipients = joined(to, ", ");
  const std::string subject = payload_text(card.payload, "subject");
  card.title = fmt::format("Email to {} · {}", recipients, subject);
  card.preview = fmt::format("To: {}\nSubject: {}\n\n{}", recipients, subject, payload_text(card.payload, "body"));
  return std::nullopt;
}

std::optional<std::string> edit_sheet(PendingAction& card, const nlohmann::json& edit) {
  apply_nonempty(card, edit, "title");
  if (const auto* tabs = arg(edit, "tabs")) {
    const auto read = read_tabs(*tabs);
    if (read.empty()) return "A sheet needs at least one row.";
    ojson entries = ojson::array();
    for (const auto& t : read) entries.push_back(tab_entry(t));
    payload_of(card)["tabs"] = std::move(entries);
  }
  auto it = card.payload.find("tabs");
  const auto tabs = it != card.payload.end() ? read_tabs(nlohmann::json(*it)) : std::vector<Tab>{};
  card.title = fmt::format("Google Sheets · {} ({} rows)", payload_text(card.payload, "title"), body_rows(tabs));
  card.preview = sheet_preview(tabs);
  return std::nullopt;
}

void edit_deck(PendingAction& card, const nlohmann::json& edit) {
  const WritingHooks hooks = writing_hooks();
  const nlohmann::json holder = card.payload;
  if (auto theme = edit_text(edit, "theme"); theme && hooks.deck) payload_of(card)["theme"] = hooks.deck(*theme, {}).theme;
  apply_nonempty(card, edit, "title");
  const DeckView deck = hooks.deck ? hooks.deck(payload_text(card.payload, "theme"), holder) : DeckView{};
  const std::string title = payload_text(card.payload, "title");
  card.title = card.kind == "deck_update" ? fmt::format("Google Slides · update {} ({} slides)", title, deck.count)
                                          : fmt::format("Google Slides · {} ({} slides)", title, deck.count);
  card.preview = deck.preview;
}

}  // namespace

std::optional<std::string> apply_edit(PendingAction& card, const nlohmann::json& edit) {
  if (card.kind == "event") {
    apply_nonempty(card, edit, "title");
    if (auto d = edit_text(edit, "description")) payload_of(card)["description"] = *d;
    rebuild_event(card);
    return std::nullopt;
  }
  if (card.kind == "email") return edit_email(card, edit);
  if (card.kind == "doc") {
    apply_nonempty(card, edit, "title");
    apply_nonempty(card, edit, "content");
    card.title = fmt::format("Google Doc · {}", payload_text(card.payload, "title"));
    card.preview = payload_text(card.payload, "content");
    return std::nullopt;
  }
  if (card.kind == "sheet") return edit_sheet(card, edit);
  if (card.kind == "slides" || card.kind == "deck_update") {
    edit_deck(card, edit);
    return std::nullopt;
  }
  if (card.kind == "message") {
    apply_nonempty(card, edit, "text");
    card.preview = payload_text(card.payload, "text");
    return std::nullopt;
  }
  return "This can't be changed here.";
}

std::string_view trim_word_marks(std::string_view word) {
  return text::trim_ends(word, [](int32_t c) { return text::ascii_one_of(c, "!\"(),.;?"); });
}

bool is_detail_word(std::string_view w) {
  if (w.empty()) return false;
  return w.starts_with("@") || (w.size() >= 4 && w.starts_with("http")) ||
         std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string_view> first_detail_word(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // One word: the run of characters up to the next white space.
    size_t start = i;
    size_t j = i;
    while (j < s.size()) {
      size_t at = j;
      if (text::is_white_space(text::decode_next(s, j))) {
        j = at;
        break;
      }
    }
    if (j == start) {
      text::decode_next(s, j);  // skip one white-space character
      i = j;
      continue;
    }
    const std::string_view word = trim_word_marks(s.substr(start, j - start));
    if (is_detail_word(word)) return word;
    i = j;
  }
  return std::nullopt;
}

}  // namespace actions
