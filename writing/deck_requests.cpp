// Turns a normalized deck into the Slides requests that draw it, with the
// geometry of each of the nine layouts.
#include "writing/deck_requests.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "core/uuid.h"

namespace deck {
namespace {

using json = nlohmann::json;

constexpr double kPageHeight = 405;

json size_pt(double magnitude) { return {{"magnitude", magnitude}, {"unit", "PT"}}; }
json whole_range() { return {{"type", "ALL"}}; }
json solid_fill(std::string_view hex) { return {{"solidFill", {{"color", {{"rgbColor", rgb_color(hex)}}}}}}; }

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  return fmt::format("{}", fmt::join(parts, between));
}

size_t chars(std::string_view s) { return text::char_count(s); }

// The request list of one call, with its id prefix and shared counter.
class Builder {
 public:
  Builder(const Theme& theme, std::string_view prefix) : theme_(theme), prefix_(prefix) {}

  json take() { return std::move(requests_); }

  TextStyle heading(std::string_view color, double size) const {
    return TextStyle{std::string(theme_.heading_font), std::string(color), "START", "TOP", size, theme_.bold_headings};
  }
  TextStyle body(std::string_view color, double size, bool bold = false) const {
    return TextStyle{std::string(theme_.body_font), std::string(color), "START", "TOP", size, bold};
  }

  std::string new_slide(size_t position, std::string_view colour) {
    std::string id = next_id("slide");
    push({{"createSlide",
           {{"objectId", id}, {"insertionIndex", position}, {"slideLayoutReference", {{"predefinedLayout", "BLANK"}}}}}});
    push({{"updatePageProperties",
           {{"objectId", id},
            {"pageProperties", {{"pageBackgroundFill", solid_fill(colour)}}},
            {"fields", "pageBackgroundFill.solidFill.color"}}}});
    return id;
  }

  void text_box(const std::string& slide, std::string_view content, const TextStyle& style, bool bulleted, double x,
                double y, double w, double h) {
    std::string t = text::trim(content);
    if (t.empty()) return;
    std::string id = next_id("text");
    push({{"createShape",
           {{"objectId", id}, {"shapeType", "TEXT_BOX"}, {"elementProperties", element_properties(slide, x, y, w, h)}}}});
    push({{"insertText", {{"objectId", id}, {"text", t}}}});
    push({{"updateTextStyle",
           {{"objectId", id},
            {"textRange", whole_range()},
            {"style",
             {{"fontFamily", style.font},
              {"fontSize", size_pt(style.size)},
              {"foregroundColor", {{"opaqueColor", {{"rgbColor", rgb_color(style.color)}}}}},
              {"bold", style.bold}}},
            {"fields", "fontFamily,fontSize,foregroundColor,bold"}}}});
    push({{"updateParagraphStyle",
           {{"objectId", id},
            {"textRange", whole_range()},
            {"style",
             {{"alignment", style.align},
              {"lineSpacing", bulleted ? 120 : 105},
              {"spaceBelow", {{"magnitude", bulleted ? 10 : 0}, {"unit", "PT"}}}}},
            {"fields", "alignment,lineSpacing,spaceBelow"}}}});
    push({{"updateShapeProperties",
           {{"objectId", id}, {"shapeProperties", {{"contentAlignment", style.valign}}}, {"fields", "contentAlignment"}}}});
    if (bulleted)
      push({{"createParagraphBullets",
             {{"objectId", id}, {"textRange", whole_range()}, {"bulletPreset", "BULLET_DISC_CIRCLE_SQUARE"}}}});
  }

  void shape(const std::string& slide, std::string_view type, std::string_view fill, double x, double y, double w,
             double h) {
    std::string id = next_id("shape");
    push({{"createShape",
           {{"objectId", id}, {"shapeType", type}, {"elementProperties", element_properties(slide, x, y, w, h)}}}});
    push({{"updateShapeProperties",
           {{"objectId", id},
            {"shapeProperties", {{"shapeBackgroundFill", solid_fill(fill)}, {"outline", {{"propertyState", "NOT_RENDERED"}}}}},
            {"fields", "shapeBackgroundFill.solidFill.color,outline.propertyState"}}}});
  }

  void image(const std::string& slide, std::string_view url, double x, double y, double w, double h) {
    std::string id = next_id("pic");
    push({{"createImage", {{"objectId", id}, {"url", url}, {"elementProperties", element_properties(slide, x, y, w, h)}}}});
  }

  // The title block of content slides; gives the y where content starts.
  double header(const std::string& slide, const Slide& s, double w) {
    text_box(slide, s.title, heading(theme_.text, chars(s.title) <= 48 ? 28 : 22), false, 48, 32, w, 64);
    shape(slide, "RECTANGLE", theme_.accent, 48, 100, 40, 3);
    text_box(slide, s.subtitle, body(theme_.muted, 13), false, 48, 110, w, 22);
    return s.subtitle.empty() ? 120 : 140;
  }

  void footer(const std::string& slide, std::string_view title, size_t number) {
    text_box(slide, title, body(theme_.muted, 9), false, 48, 375, 420, 18);
    TextStyle right = body(theme_.muted, 9);
    right.align = "END";
    text_box(slide, std::to_string(number), right, false, 612, 375, 60, 18);
  }

  void delete_slide(const std::string& id) { push({{"deleteObject", {{"objectId", id}}}}); }

  const Theme& theme() const { return theme_; }

 private:
  std::string next_id(std::string_view kind) { return fmt::format("dk{}_{}{}", prefix_, kind, ++counter_); }
  void push(json request) { requests_.push_back(std::move(request)); }

  const Theme& theme_;
  std::string prefix_;
  unsigned counter_ = 0;
  json requests_ = json::array();
};

std::string two_digits(size_t n) { return fmt::format("{:02}", n); }

void draw_bullets(Builder& b, size_t p, const Slide& s, const std::optional<std::string>& picture,
                  std::string_view title) {
  const Theme& t = b.theme();
  std::string slide = b.new_slide(p, t.background);
  double w = picture ? 374 : 624;
  if (picture) b.image(slide, *picture, 450, 0, 270, kPageHeight);
  double top = b.header(slide, s, w);
  size_t c = 0;
  for (const auto& point : s.points) c += chars(point);
  double size = picture ? (c <= 260 ? 15 : 13) : (c <= 260 ? 17 : c <= 420 ? 15 : 13);
  b.text_box(slide, joined(s.points, "\n"), b.body(t.text, size), true, 48, top, w, kPageHeight - top - 40);
  b.footer(slide, title, p + 1);
}

void draw_cover(Builder& b, size_t p, const Slide& s, const std::optional<std::string>& picture) {
  const Theme& t = b.theme();
  std::string slide = b.new_slide(p, t.dark_background);
  double w = picture ? 374 : 560;
  if (picture) b.image(slide, *picture, 450, 0, 270, kPageHeight);
  b.shape(slide, "RECTANGLE", t.accent, 48, 112, 36, 4);
  b.text_box(slide, s.title, b.heading(t.on_dark, chars(s.title) <= 38 ? 40 : 32), false, 48, 128, w, 140);
  b.text_box(slide, s.subtitle, b.body(t.muted_on_dark, 14), false, 48, 272, w, 60);
  if (s.layout == "closing")
    b.text_box(slide, joined(s.points, "\n"), b.body(t.muted_on_dark, 10), false, 48, 318, w, 60);
  else
    b.text_box(slide, joined(s.points, "  ·  "), b.body(t.muted_on_dark, 10), false, 48, 361, w, 20);
}

void draw_section(Builder& b, size_t p, const Slide& s, size_t section) {
  const Theme& t = b.theme();
  std::string slide = b.new_slide(p, t.accent);
  b.text_box(slide, two_digits(section), b.heading(t.on_accent, 64), false, 48, 96, 300, 90);
  b.text_box(slide, s.title, b.heading(t.on_accent, 36), false, 48, 200, 600, 100);
  b.text_box(slide, s.subtitle, b.body(t.on_accent, 14), false, 48, 300, 600, 50);
}

void draw_quote(Builder& b, size_t p, const Slide& s, std::string_view title) {
  const Theme& t = b.theme();
  std::string slide = b.new_slide(p, t.surface);
  b.text_box(slide, "\u201C", b.heading(t.accent, 120), false, 44, 18, 120, 120);
  b.text_box(slide, s.title, b.heading(t.text, chars(s.title) <= 120 ? 28 : 22), false, 48, 120, 600, 170);
  b.text_box(slide, s.subtitle, b.body(t.muted, 13), false, 48, 300, 600, 24);
  b.footer(slide, title, p + 1);
}

void draw_image(Builder& b, size_t p, const Slide& s, const std::string& picture, std::string_view title) {
  const Theme& t = b.theme();
  std::string slide = b.new_slide(p, t.background);
  b.image(slide, picture, 300, 52, 372, 248);
  b.text_box(slide, s.title, b.heading(t.text, 26), false, 48, 64, 228, 120);
  b.shape(slide, "RECTANGLE", t.accent, 48, 190, 36, 3);
  b.text_box(slide, s.subtitle.empty() ? joined(s.points, "\n") : s.subtitle, b.body(t.muted, 12.5), false, 48, 204,
             228, 140);
  b.footer(slide, title, p + 1);
}

// Timeline, cards and stats: the first four points as head and body.
void draw_items(Builder& b, size_t p, const Slide& s, std::string_view title) {
  const Theme& t = b.theme();
  std::string slide = b.new_slide(p, t.background);
  std::vector<std::pair<std::string, std::string>> items;
  for (size_t i = 0; i < s.points.size() && i < 4; ++i) items.push_back(split_point(s.points[i]));
  const double n = static_cast<double>(items.size());
  b.header(slide, s, 624);
  if (s.layout == "timeline") {
    const double k = 624 / n;
    b.shape(slide, "RECTANGLE", t.surface, 48, 203, 624, 2);
    for (size_t i = 0; i < items.size(); ++i) {
      double x = 48 + static_cast<double>(i) * k;
      b.shape(slide, "ELLIPSE", t.accent, x, 196, 16, 16);
      b.text_box(slide, items[i].first, b.body(t.text, 13, true), false, x, 224, k - 14, 24);
      b.text_box(slide, items[i].second, b.body(t.muted, 11), false, x, 250, k - 14, 100);
    }
  } else if (s.layout == "cards") {
    const double wc = (624 - 14 * (n - 1)) / n;
    for (size_t i = 0; i < items.size(); ++i) {
      double x = 48 + static_cast<double>(i) * (wc + 14);
      b.shape(slide, "ROUND_RECTANGLE", t.surface, x, 132, wc, 222);
      b.text_box(slide, two_digits(i + 1), b.body(t.accent, 11, true), false, x + 16, 146, wc - 32, 20);
      b.text_box(slide, items[i].first, b.body(t.text, 15, true), false, x + 16, 172, wc - 32, 56);
      b.text_box(slide, items[i].second, b.body(t.muted, 11.5), false, x + 16, 232, wc - 32, 112);
    }
  } else {
    const double k = 624 / n;
    for (size_t i = 0; i < items.size(); ++i) {
      double x = 48 + static_cast<double>(i) * k;
      b.text_box(slide, items[i].first, b.heading(t.accent, 42), false, x, 146, k - 16, 72);
      b.shape(slide, "RECTANGLE", t.text, x, 226, 32, 2);
      b.text_box(slide, items[i].second, b.body(t.muted, 13), false, x, 238, k - 24, 100);
    }
  }
  b.footer(slide, title, p + 1);
}

std::string random_prefix() {
  std::string id = uuid::v4();
  std::string hex;
  for (char c : id)
    if (c != '-') hex += c;
  return hex.substr(0, 6);
}

}  // namespace

json rgb_color(std::string_view hex) {
  auto pair = [&](size_t at) -> double {
    if (hex.size() < at + 2) return 0;
    int v = 0;
    for (char c : hex.substr(at, 2)) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return 0;
      v = v * 16 + d;
    }
    return v / 255.0;
  };
  return {{"red", pair(0)}, {"green", pair(2)}, {"blue", pair(4)}};
}

json element_properties(std::string_view slide_id, double x, double y, double width, double height) {
  return {{"pageObjectId", slide_id},
          {"size", {{"width", size_pt(width)}, {"height", size_pt(height)}}},
          {"transform", {{"scaleX", 1}, {"scaleY", 1}, {"translateX", x}, {"translateY", y}, {"unit", "PT"}}}};
}

std::pair<std::string, std::string> split_point(std::string_view point) {
  for (std::string_view sep : {": ", " \u2014 ", " \u2013 ", " - ", " | "}) {
    size_t at = point.find(sep);
    if (at == std::string_view::npos) continue;
    std::string_view before = point.substr(0, at);
    if (text::trim(before).empty() || chars(before) > 40) continue;
    return {text::trim(before), text::trim(point.substr(at + sep.size()))};
  }
  return {text::trim(point), ""};
}

json slide_requests(const BuildContext& context, bool with_pictures) {
  return slide_requests(context, with_pictures, random_prefix());
}

json slide_requests(const BuildContext& context, bool with_pictures, std::string_view prefix) {
  Builder b(context.theme, prefix);
  size_t section = 0;
  for (size_t p = 0; p < context.slides.size(); ++p) {
    const Slide& s = context.slides[p];
    if (s.layout == "section") ++section;
    std::optional<std::string> picture;
    if (with_pictures && p < context.pictures.size() && context.pictures[p]) picture = context.pictures[p]->url;
    const std::string& l = s.layout;
    if (l == "cover" || l == "closing") draw_cover(b, p, s, picture);
    else if (l == "section") draw_section(b, p, s, section);
    else if (l == "quote") draw_quote(b, p, s, context.title);
    else if (l == "image" && picture) draw_image(b, p, s, *picture, context.title);
    else if ((l == "cards" || l == "stats" || l == "timeline") && s.points.size() >= 2) draw_items(b, p, s, context.title);
    else draw_bullets(b, p, s, picture, context.title);
  }
  for (const auto& id : context.deletions) b.delete_slide(id);
  return b.take();
}

}  // namespace deck
