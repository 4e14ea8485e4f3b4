// Sheet and deck proposals: the tabs of a new sheet within their limits, a
// new deck, and rebuilding a deck this app made (found by its link or among
// the done deck cards, this chat's first).
#include <fmt/format.h>

#include "core/text.h"
#include "google/actions.h"
#include "google/actions_args.h"
#include "google/actions_cards.h"

namespace actions {
namespace {

constexpr size_t kMaxTabs = 10;
constexpr size_t kMaxRows = 500;
constexpr size_t kMaxCells = 26;
constexpr size_t kPreviewRows = 12;

bool is_deck_card(const PendingAction& c) {
  return (c.kind == "slides" || c.kind == "deck_update") && c.state == "done";
}

struct Target {
  std::string id;
  std::optional<nlohmann::ordered_json> earlier;
};

// The deck a revision may rebuild: one given by its link, else the newest
// done deck card of this chat (of no chat outside an answer), else of any.
std::optional<Target> deck_target(const WritingHooks& hooks, std::string_view link) {
  auto id_of = [&](std::string_view text) -> std::optional<std::string> {
    return hooks.presentation_id ? hooks.presentation_id(text) : std::nullopt;
  };
  if (auto id = id_of(link)) return Target{*id, std::nullopt};
  const auto current = session();  // its lock is released before the list is read
  const auto decks = cards_where(is_deck_card);
  const PendingAction* found = nullptr;
  for (auto it = decks.rbegin(); it != decks.rend() && !found; ++it)
    if (it->session_id == current) found = &*it;
  if (!found && !decks.empty()) found = &decks.back();
  if (!found || !found->link) return std::nullopt;
  auto id = id_of(*found->link);
  if (!id) return std::nullopt;
  return Target{*id, found->payload};
}

DeckView deck_of(const WritingHooks& hooks, std::string_view theme, const nlohmann::json& holder) {
  return hooks.deck ? hooks.deck(theme, holder) : DeckView{};
}

std::string indented(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace

std::string cell_text(const nlohmann::json& v) {
  if (v.is_string()) return text::trim(v.get_ref<const std::string&>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  return {};
}

std::optional<Tab> parse_tab(size_t position, const nlohmann::json& entry) {
  Tab tab;
  tab.name = trimmed_text(entry, "name");
  if (tab.name.empty()) tab.name = fmt::format("Sheet{}", position + 1);
  const auto* rows = arg(entry, "rows");
  if (!rows || !rows->is_array()) return std::nullopt;
  for (size_t i = 0; i < rows->size() && i < kMaxRows; ++i) {
    const auto& row = (*rows)[i];
    if (!row.is_array()) continue;
    std::vector<std::string> cells;
    for (size_t c = 0; c < row.size() && c < kMaxCells; ++c) cells.push_back(cell_text(row[c]));
    tab.rows.push_back(std::move(cells));
  }
  if (tab.rows.empty()) return std::nullopt;
  return tab;
}

std::vector<Tab> read_tabs(const nlohmann::json& tabs) {
  std::vector<Tab> out;
  if (!tabs.is_array()) return out;
  for (size_t i = 0; i < tabs.size() && i < kMaxTabs; ++i)
    if (auto tab = parse_tab(i, tabs[i])) out.push_back(std::move(*tab));
  return out;
}

nlohmann::ordered_json tab_entry(const Tab& tab) {
  nlohmann::ordered_json j;
  j["name"] = tab.name;
  j["rows"] = tab.rows;
  return j;
}

std::string tab_preview(const Tab& tab) {
  std::string rows;
  for (size_t i = 0; i < tab.rows.size() && i < kPreviewRows; ++i) {
    std::string line;
    for (size_t c = 0; c < tab.rows[i].size(); ++c) line += (c ? " | " : "") + tab.rows[i][c];
    rows += (i ? "\n" : "") + line;
  }
  const std::string more =
      tab.rows.size() > kPreviewRows ? fmt::format("\n… {} more rows", tab.rows.size() - kPreviewRows) : "";
  return fmt::format("{}\n{}{}", tab.name, rows, more);
}

std::string sheet_preview(const std::vector<Tab>& tabs) {
  std::string out;
  for (size_t i = 0; i < tabs.size(); ++i) out += (i ? "\n\n" : "") + tab_preview(tabs[i]);
  return out;
}

size_t body_rows(const std::vector<Tab>& tabs) {
  size_t n = 0;
  for (const auto& t : tabs) n += t.rows.empty() ? 0 : t.rows.size() - 1;
  return n;
}

std::string propose_spreadsheet(const nlohmann::json& args) {
  if (auto refusal = google_ready("drive")) return *refusal;
  const std::string title = trimmed_text(args, "title");
  const auto* given = arg(args, "tabs");
  const auto tabs = given ? read_tabs(*given) : std::vector<Tab>{};
  if (title.empty() || tabs.empty()) return "create_spreadsheet needs a title and at least one tab with rows.";
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& t : tabs) entries.push_back(tab_entry(t));
  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["tabs"] = std::move(entries);
  auto card = propose("sheet", fmt::format("Google Sheets · {} ({} rows)", title, body_rows(tabs)),
                      sheet_preview(tabs), std::move(payload));
  return proposed_reply(card);
}

std::string propose_presentation(const nlohmann::json& args) {
  if (auto refusal = google_ready("drive")) return *refusal;
  const std::string title = trimmed_text(args, "title");
  const DeckView deck = deck_of(writing_hooks(), trimmed_text(args, "theme"), args);
  if (title.empty() || deck.count == 0) return "create_presentation needs a title and at least one slide with a title.";
  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["theme"] = deck.theme;
  payload["image_style"] = trimmed_text(args, "image_style");
  payload["slides"] = deck.slides;
  auto card = propose("slides", fmt::format("Google Slides · {} ({} slides)", title, deck.count), deck.preview,
                      std::move(payload));
  return proposed_reply(card);
}

std::string propose_deck_update(const storage::Storage& store, const nlohmann::json& args) {
  if (auto refusal = google_ready("drive")) return *refusal;
  const WritingHooks hooks = writing_hooks();
  auto target = deck_target(hooks, trimmed_text(args, "deck"));
  if (!target)
    return "Quillet hasn't made a deck it can change yet. Use create_presentation for a new one; a deck the user "
           "made themselves can't be edited.";
  const DeckView deck = deck_of(hooks, trimmed_text(args, "theme"), args);
  if (deck.count == 0) {
    std::string now;
    if (target->earlier) {
      now = indented(*target->earlier);
    } else {
      Result<std::string> read = fail("the deck reader is not set up");
      if (hooks.read_deck) read = hooks.read_deck(store, target->id);
      now = read ? *read : fmt::format("(couldn't read it: {})", read.error());
    }
    return fmt::format(
        "The deck as it is now:\n{}\n\nCall revise_presentation again with the COMPLETE new version (title, theme, "
        "image_style and every slide), keeping what the user didn't ask to change.",
        now);
  }
  std::string title = trimmed_text(args, "title");
  if (title.empty()) {
    title = "Deck";
    if (target->earlier && target->earlier->is_object()) {
      auto it = target->earlier->find("title");
      if (it != target->earlier->end() && it->is_string()) title = it->get<std::string>();
    }
  }
  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["theme"] = deck.theme;
  payload["image_style"] = trimmed_text(args, "image_style");
  payload["slides"] = deck.slides;
  payload["replace"] = target->id;
  auto card = propose("deck_update", fmt::format("Google Slides · update {} ({} slides)", title, deck.count),
                      deck.preview, std::move(payload));
  return proposed_reply(card);
}

}  // namespace actions
