#pragma once
// Slide decks in the user's Google Slides: the deck spec an action card
// carries (its slides, themes and preview), building a deck or rebuilding
// one in place, and reading what a deck says now.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace deck {

// The nine layouts a slide can have; "bullets" is every other one's fallback.
inline constexpr std::array<std::string_view, 9> kLayouts = {"cover", "section", "bullets", "cards", "stats",
                                                              "quote", "image",   "timeline", "closing"};

// One normalized slide; every text is trimmed.
struct Slide {
  std::string layout;                // one of kLayouts
  std::string title;                 // never empty; for a quote slide the quotation
  std::string subtitle;              // for a quote the attribution, for an image the caption
  std::vector<std::string> points;   // no empty entries
  std::string notes;                 // speaker notes
  std::optional<std::string> image;  // a picture to make; never empty when present
  bool operator==(const Slide&) const = default;
};

// One built-in theme. Colours are six hexadecimal digits without "#".
struct Theme {
  std::string_view key;
  std::string_view label;
  std::string_view background;
  std::string_view surface;
  std::string_view text;
  std::string_view muted;
  std::string_view accent;
  std::string_view on_accent;
  std::string_view dark_background;
  std::string_view on_dark;
  std::string_view muted_on_dark;
  std::string_view heading_font;
  std::string_view body_font;
  bool bold_headings = false;
};

// The slides of a deck spec (its `slides` array), in order; slides without
// a title are left out, and at most six pictures are kept, on cover,
// bullets, image and closing slides only. Never fails.
std::vector<Slide> slides_helper(const nlohmann::json& spec);
std::vector<Slide> slides_helper(const nlohmann::ordered_json& spec);

// The theme of that name (trimmed, ASCII case ignored); "ember" for any
// other name.
const Theme& themes(std::string_view name);

// The slides as the card's payload stores them; slides_helper of
// {"slides": this} gives the same slides back.
nlohmann::ordered_json slides_json(const std::vector<Slide>& slides);

// The card's preview: the theme line, an empty line, one block per slide.
std::string preview(const Theme& theme, const std::vector<Slide>& slides);

// The presentation id of the first "/presentation/d/" link in the text,
// when it is longer than 10 characters.
std::optional<std::string> presentation_id(std::string_view text);

// The outline of a presentation as the Slides answer gives it: "Deck: "
// and the title, then one numbered line per slide with its text parts.
std::string outline_text(const nlohmann::json& answer);
// Reads the presentation and gives its outline, or the request's error.
Result<std::string> read_outline(const storage::Storage& store, std::string_view id);

// Whether an id may go into a request path: 1 to 200 of A-Z, a-z, 0-9,
// "_" and "-".
bool usable_id(std::string_view id);
// The deck's address in the Slides web app.
std::string deck_link(std::string_view id);

// What a build tells the user, and where the deck is.
struct Built {
  std::string sentence;
  std::string link;
};
// Makes the deck the card describes in the user's Google Slides, or rebuilds the
// presentation `replace` in place. Blocks for the whole build (pictures can
// take minutes). Fails with "The deck has no slides." or "That deck can't
// be found." before any request, else with Google's sentence.
Result<Built> build(const storage::Storage& store, const nlohmann::json& spec,
                    const std::optional<std::string>& replace);
Result<Built> build(const storage::Storage& store, const nlohmann::ordered_json& spec,
                    const std::optional<std::string>& replace);

}  // namespace deck
