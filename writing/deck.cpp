// The deck spec and what only interprets it: the slides, the five themes,
// the card's stored slides and preview, and deck ids and links.
#include "writing/deck.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "models/endpoints.h"

namespace deck {
namespace {

constexpr std::array<Theme, 5> kThemes = {{
    {"ember", "Ember", "FBF7F1", "F1E7DB", "1F1A17", "6E645B", "E2603A", "FFFFFF", "1F1A17", "FBF7F1", "B9AEA3",
     "Fraunces", "Inter", false},
    {"midnight", "Midnight", "0F1522", "1A2336", "F1F4F9", "98A3B8", "8AA8FF", "0F1522", "080C14", "F1F4F9",
     "8590A6", "Manrope", "Manrope", true},
    {"forest", "Forest", "F4F1E8", "E5E0D0", "1C3A30", "5D6E64", "C3872B", "FFFFFF", "1C3A30", "F4F1E8", "A9B8AE",
     "DM Serif Display", "DM Sans", false},
    {"mono", "Mono", "FFFFFF", "F1F1EF", "111111", "6A6A6A", "FF4A1C", "FFFFFF", "111111", "FFFFFF", "A3A3A3",
     "Inter Tight", "Inter", true},
    {"ocean", "Ocean", "F3F8F9", "DCECEE", "0B2D38", "4E6A73", "0C8C99", "FFFFFF", "0B2D38", "F3F8F9", "9DB6BD",
     "Sora", "Inter", true},
}};

// At most this many pictures per deck: each one is a request of up to three
// minutes on the back end.
constexpr int kMaxPictures = 6;

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool takes_picture(std::string_view layout) {
  return layout == "cover" || layout == "bullets" || layout == "image" || layout == "closing";
}

template <class J>
std::string trimmed_member(const J& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return text::trim(it->template get_ref<const std::string&>());
}

template <class J>
std::vector<Slide> read_slides(const J& spec) {
  std::vector<Slide> out;
  if (!spec.is_object()) return out;
  auto list = spec.find("slides");
  if (list == spec.end() || !list->is_array()) return out;
  int pictures = 0;
  for (const auto& element : *list) {
    Slide s;
    s.layout = text::to_lower(trimmed_member(element, "layout"));
    if (std::find(kLayouts.begin(), kLayouts.end(), s.layout) == kLayouts.end()) s.layout = "bullets";
    s.title = trimmed_member(element, "title");
    if (s.title.empty()) continue;
    s.subtitle = trimmed_member(element, "subtitle");
    s.notes = trimmed_member(element, "notes");
    if (element.is_object()) {
      if (auto points = element.find("points"); points != element.end() && points->is_array())
        for (const auto& p : *points)
          if (p.is_string())
            if (std::string t = text::trim(p.template get_ref<const std::string&>()); !t.empty())
              s.points.push_back(std::move(t));
    }
    if (std::string image = trimmed_member(element, "image"); !image.empty() && takes_picture(s.layout) &&
                                                                  pictures < kMaxPictures) {
      s.image = std::move(image);
      ++pictures;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<Slide> slides_helper(const nlohmann::json& spec) { return read_slides(spec); }
std::vector<Slide> slides_helper(const nlohmann::ordered_json& spec) { return read_slides(spec); }

const Theme& themes(std::string_view name) {
  std::string wanted = text::trim(name);
  for (const Theme& t : kThemes)
    if (text::ascii_iequal(wanted, t.key)) return t;
  return kThemes.front();
}

nlohmann::ordered_json slides_json(const std::vector<Slide>& slides) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Slide& s : slides) {
    nlohmann::ordered_json o;
    o["layout"] = s.layout;
    o["title"] = s.title;
    o["subtitle"] = s.subtitle;
    o["points"] = s.points;
    o["image"] = s.image ? nlohmann::ordered_json(*s.image) : nlohmann::ordered_json(nullptr);
    o["notes"] = s.notes;
    out.push_back(std::move(o));
  }
  return out;
}

std::string preview(const Theme& theme, const std::vector<Slide>& slides) {
  std::string head = fmt::format("{} theme", theme.label);
  auto pictures = std::count_if(slides.begin(), slides.end(), [](const Slide& s) { return s.image.has_value(); });
  if (pictures > 0) head += fmt::format(" · {} picture{}", pictures, pictures == 1 ? "" : "s");
  if (std::any_of(slides.begin(), slides.end(), [](const Slide& s) { return !s.notes.empty(); }))
    head += " · speaker notes";
  if (slides.empty()) return head;
  std::string blocks;
  for (size_t i = 0; i < slides.size(); ++i) {
    const Slide& s = slides[i];
    if (i > 0) blocks += '\n';
    blocks += fmt::format("{}. {}  [{}{}]", i + 1, s.title, s.layout, s.image ? " · picture" : "");
    if (!s.subtitle.empty()) blocks += "\n    " + s.subtitle;
    for (const auto& p : s.points) blocks += "\n    • " + p;
  }
  return head + "\n\n" + blocks;
}

std::optional<std::string> presentation_id(std::string_view text) {
  constexpr std::string_view kPath = "/presentation/d/";
  size_t at = text.find(kPath);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kPath.size());
  rest = rest.substr(0, rest.find(kPath));
  size_t n = 0;
  while (n < rest.size() && id_char(rest[n])) ++n;
  if (n <= 10) return std::nullopt;
  return std::string(rest.substr(0, n));
}

bool usable_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  return std::all_of(id.begin(), id.end(), id_char);
}

std::string deck_link(std::string_view id) {
  return fmt::format("{}/presentation/d/{}/edit", endpoints::get().google_docs_web, id);
}

std::string outline_text(const nlohmann::json& answer) {
  std::string out = "Deck: ";
  if (answer.is_object())
    if (auto t = answer.find("title"); t != answer.end() && t->is_string()) out += t->get_ref<const std::string&>();
  if (!answer.is_object() || !answer.contains("slides") || !answer["slides"].is_array()) return out;
  static const auto kRuns = nlohmann::json::json_pointer("/shape/text/textElements");
  static const auto kContent = nlohmann::json::json_pointer("/textRun/content");
  size_t number = 0;
  for (const auto& slide : answer["slides"]) {
    std::vector<std::string> parts;
    if (slide.is_object() && slide.contains("pageElements") && slide["pageElements"].is_array()) {
      for (const auto& element : slide["pageElements"]) {
        if (!element.is_object() || !element.contains(kRuns) || !element[kRuns].is_array()) continue;
        std::string joined;
        for (const auto& run : element[kRuns])
          if (run.is_object() && run.contains(kContent) && run[kContent].is_string())
            joined += run[kContent].get_ref<const std::string&>();
        std::string part = text::trim(joined);
        if (part.empty()) continue;
        std::string flat;
        for (char c : part) flat += c == '\n' ? std::string(" / ") : std::string(1, c);
        parts.push_back(std::move(flat));
      }
    }
    out += fmt::format("\n{}. {}", ++number, fmt::join(parts, " | "));
  }
  return out;
}

}  // namespace deck
