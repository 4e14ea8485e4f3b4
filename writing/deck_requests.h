#pragma once
// The Slides batch that draws a deck: one blank slide per deck slide with
// every box, bar, card, dot and picture placed on a 720 x 405 pt page, then
// the deletion of the slides the new ones replace.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "writing/deck.h"
#include "writing/deck_pictures.h"

namespace deck {

// The style of one text box.
struct TextStyle {
  std::string font;
  std::string color;  // six hexadecimal digits
  std::string align = "START";
  std::string valign = "TOP";
  double size = 0;
  bool bold = false;
};

// What the caller gives for one batch.
struct BuildContext {
  Theme theme;
  std::vector<Slide> slides;
  // One per slide, in slide order; only the url is used.
  std::vector<std::optional<Picture>> pictures;
  std::string title;                   // shown in every footer
  std::vector<std::string> deletions;  // slides to delete after the new ones
};

// The requests of one batch, ready as the `requests` of a batchUpdate.
// Object ids start "dk" + a fresh random six-digit hex prefix + "_".
nlohmann::json slide_requests(const BuildContext& context, bool with_pictures);
// The same with a given prefix, so a test can compare whole lists.
nlohmann::json slide_requests(const BuildContext& context, bool with_pictures, std::string_view prefix);

// {red, green, blue} fractions of six hexadecimal digits; a pair that is not
// hexadecimal counts as 0.
nlohmann::json rgb_color(std::string_view hex);
// Place and size of an element on a slide, in points.
nlohmann::json element_properties(std::string_view slide_id, double x, double y, double width, double height);
// A point's head and body, split at the first separator that follows a
// short label; otherwise the whole point is the head.
std::pair<std::string, std::string> split_point(std::string_view point);

}  // namespace deck
