// The explanation plan as the vision model writes it, and what the core
// reads of it: sentences, title, scene, assets and the visual's kind.
#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "look/look.h"
#include "models/openai.h"

namespace look {

const std::vector<std::pair<std::string_view, std::string_view>> kLibrary = {
    {"astronaut", "an astronaut in a white spacesuit, realistic"},
    {"space_shuttle", "the Space Shuttle orbiter, realistic"},
    {"saturn_v", "the Saturn V moon rocket, realistic"},
    {"satellite", "an Earth-observation satellite with its solar panel, realistic"},
    {"earth", "the planet Earth with clouds, realistic"},
    {"heart", "a human heart, realistic anatomy"},
    {"person", "a man standing, simple low-poly"},
    {"car", "a sedan car, simple low-poly"},
    {"helicopter", "a helicopter, simple low-poly"},
    {"ship", "a cruise ship, simple low-poly"},
    {"dog", "a dog, low-poly"},
    {"cat", "a cat, blocky low-poly"},
    {"horse", "a horse, low-poly"},
    {"bird", "a bird, low-poly"},
    {"shark", "a shark, low-poly"},
    {"tree", "a tree, low-poly"},
};

bool library_name(std::string_view name) {
  for (const auto& [n, d] : kLibrary)
    if (n == name) return true;
  return false;
}

namespace {

void strip_prefix_all(std::string& s, std::string_view p) {
  while (s.starts_with(p)) s.erase(0, p.size());
}

}  // namespace

std::optional<Plan> parse_plan(std::string_view reply) {
  std::string t = text::trim(reply);
  strip_prefix_all(t, "```json");
  strip_prefix_all(t, "```");
  while (t.ends_with("```")) t.resize(t.size() - 3);
  t = text::trim(t);
  auto v = jsonx::parse_strict_ordered(t);
  if (!v || !v->is_object()) return std::nullopt;
  Plan p;
  p.raw = json(*v);
  p.as_written = std::move(*v);
  const json& o = p.raw;
  if (auto sc = text::trim(text_of(o, "scene")); !sc.empty()) p.scene = sc;
  if (auto it = o.find("assets"); it != o.end() && it->is_array()) {
    for (const auto& a : *it) {
      if (p.assets.size() == 3) break;
      const std::string id = text::trim(text_of(a, "id"));
      if (id.empty()) continue;
      const std::string model = text::trim(text_of(a, "model"));
      const std::string prompt = text::trim(text_of(a, "prompt"));
      if (library_name(model)) p.assets.push_back({id, "lib:" + model});
      else if (!prompt.empty()) p.assets.push_back({id, prompt});
    }
  }
  auto segs = o.find("segments");
  if (segs == o.end() || !segs->is_array()) return std::nullopt;
  std::vector<std::string> says;
  for (const auto& s : *segs)
    if (auto say = text::trim(text_of(s, "say")); !say.empty()) says.push_back(say);
  if (says.empty()) return std::nullopt;
  p.segments = says.size();
  p.spoken = openai::plain_dashes(fmt::format("{}", fmt::join(says, " ")));
  auto title = o.find("title");
  p.title = title != o.end() && title->is_string() ? title->get<std::string>() : "Explained on your screen";
  p.title = text::first_chars(p.title, 60);
  p.card = o.contains("card") && o["card"].is_object();
  if (auto m = o.find("model"); m != o.end() && m->is_object())
    if (auto parts = m->find("parts"); parts != m->end() && parts->is_array() && !parts->empty()) p.model = true;
  p.stage = !keep_stage_pictures(o).empty();
  return p;
}

ordered_json region_of(const ExplainRequest& r) {
  ordered_json o;
  o["x"] = r.x;
  o["y"] = r.y;
  o["w"] = r.w;
  o["h"] = r.h;
  o["img_w"] = r.pixel_width;
  o["img_h"] = r.pixel_height;
  o["topic"] = r.topic;
  return o;
}

std::string parts_summary(const json& parts) {
  std::vector<std::string> out;
  if (parts.is_array())
    for (const auto& p : parts) out.push_back(text_of(p, "id") + " \"" + text_of(p, "name") + "\"");
  return fmt::format("{}", fmt::join(out, ", "));
}

std::string plain_words(std::string_view t) {
  std::vector<std::string> words;
  for (auto& w : text::alnum_words(text::to_lower(t))) words.push_back(w);
  return fmt::format("{}", fmt::join(words, " "));
}

bool backdrop_asked(std::string_view backdrop, std::string_view question) {
  const std::string b = plain_words(backdrop);
  if (b.empty()) return false;
  return fmt::format(" {} ", plain_words(question)).find(fmt::format(" {} ", b)) != std::string::npos;
}

}  // namespace look
