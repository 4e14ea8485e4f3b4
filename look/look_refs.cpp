// Beside the drawing: real photographs of the thing with their credits,
// and one picture made of what it looks like.
#include <fmt/format.h>

#include <thread>

#include "capture/screen_look_images.h"
#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "models/backend.h"

namespace look {
namespace {

std::string trimmed(const json& o, const char* key) { return text::trim(text_of(o, key)); }

}  // namespace

std::vector<Reference> pick_references(
    const std::vector<json>& candidates,
    const std::function<std::optional<std::pair<std::string, std::string>>(const std::string& url)>& fetch) {
  std::vector<json> kept;
  for (const auto& c : candidates) {
    const bool sized = c.is_object() && c.contains("width") && c["width"].is_number() && c.contains("height") &&
                       c["height"].is_number();
    if (sized && c["width"].get<double>() < 500 && c["height"].get<double>() < 500) continue;
    kept.push_back(c);
  }
  std::vector<Reference> out;
  for (size_t i = 0; i < kept.size() && i < 9 && out.size() < 3; ++i) {
    const json& c = kept[i];
    if (!c.is_object() || !c.contains("url") || !c["url"].is_string()) continue;
    auto got = fetch(c["url"].get<std::string>());
    if (!got || got->first.size() < 25'000) continue;
    std::vector<std::string> parts;
    for (const char* k : {"credit"})
      if (c.contains(k) && c[k].is_string()) parts.push_back(c[k].get<std::string>());
    if (c.contains("page") && c["page"].is_string()) parts.push_back(c["page"].get<std::string>());
    else if (c.contains("source") && c["source"].is_string()) parts.push_back(c["source"].get<std::string>());
    std::string caption = fmt::format("{}", fmt::join(parts, " · "));
    if (caption.empty()) caption = "Found on the web";
    out.push_back({fmt::format("data:{};base64,{}", got->second, base64::encode(got->first)), caption});
  }
  return out;
}

void looks_like(shell::App& app, uint64_t generation, const json& object, bool want_picture) {
  const std::string picture = trimmed(object, "picture"), search = trimmed(object, "search"),
                    page = trimmed(object, "page");
  const bool make = want_picture && !picture.empty();
  if (make) (void)app.emit_ordered("look-picture", ordered_json{{"making", true}});
  spawn([&app, generation, search, page] {
    std::vector<json> candidates;
    auto token = backend::session_token();
    if (token) {
      const std::string base = backend::base_url();
      auto add = [&](const std::optional<json>& reply) {
        if (reply && reply->is_object() && reply->contains("images") && (*reply)["images"].is_array())
          for (const auto& i : (*reply)["images"]) candidates.push_back(i);
      };
      if (!page.empty()) add(screen_look::post_image_json(base, "/v1/images/page", *token, json{{"url", page}}));
      if (!search.empty()) add(screen_look::post_image_json(base, "/v1/images/search", *token, json{{"query", search}}));
    }
    vlog::info("look", "references: page {}, search {}: {} candidate(s)", vlog::content(page), vlog::content(search),
               candidates.size());
    auto refs = pick_references(candidates, [&](const std::string& url) {
      return token ? screen_look::fetch_image_typed(backend::base_url(), *token, url) : std::nullopt;
    });
    vlog::info("look", "{} real reference(s) for {}", refs.size(), vlog::content(text::quoted(search)));
    if (!current(generation) || refs.empty()) return;
    ordered_json list = ordered_json::array();
    for (const auto& r : refs) list.push_back({{"src", r.src}, {"credit", r.credit}});
    (void)app.emit_ordered("look-refs", ordered_json{{"refs", list}});
  });
  if (!make) return;
  spawn([&app, generation, picture] {
    const int64_t start = mono_ns();
    auto made = screen_look::make_picture(
        picture + ". Photorealistic, like a frame from the film or a real photograph of it: cinematic light, rich real "
                  "detail, wide 16:9 composition. No text, letters, logos or watermarks.");
    if (!made) {
      vlog::info("look", "no picture of what it looks like: {}", made.error());
      if (current(generation)) (void)app.emit_ordered("look-picture", ordered_json{{"making", false}});
      return;
    }
    if (!current(generation)) return;
    state().lookalike_picture.set(std::make_pair(generation, *made));
    vlog::info("look", "picture of what it looks like in {} ms", ms_between(start, mono_ns()));
    (void)app.emit_ordered("look-picture", ordered_json{{"src", "data:image/jpeg;base64," + base64::encode(*made)},
                                                        {"caption", "What it looks like, made by Nimbo"}});
  });
}

}  // namespace look
