// A stage: one or a few realistic pictures with labels pinned on the parts
// each sentence names, made in parallel while the explanation starts.
#include <fmt/format.h>

#include <thread>

#include "capture/screen_look_images.h"
#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"

namespace look {
namespace {

std::string trimmed(const json& o, const char* key) { return text::trim(text_of(o, key)); }

void mark_finished(uint64_t g, const std::string& id) {
  state().stage_ready.with([&](auto& slot) {
    if (slot.first == g) slot.second.push_back(id);
  });
}

void picture_thread(shell::App& app, std::string id, std::string description, std::vector<Pin> parts, uint64_t g,
                    bool only) {
  auto& s = state();
  const int64_t start = mono_ns();
  std::optional<std::string> picture;
  if (only) {
    while (current(g) && s.lookalike_started_for.load(std::memory_order_acquire) == g &&
           mono_ns() - start < 40'000'000'000LL) {
      auto made = s.lookalike_picture.get();
      if (made && made->first == g) {
        picture = made->second;
        break;
      }
      pause_ms(250);
    }
  }
  Result<std::string> got = picture ? Result<std::string>(*picture)
                                    : screen_look::make_picture(
                                          description +
                                          ". Photorealistic, like a real photograph or a frame from the film: natural "
                                          "light, rich real detail, wide composition with every named part clearly "
                                          "visible. No text, letters, labels, arrows, logos or watermarks.");
  if (!current(g)) return;
  if (!got) {
    vlog::info("look", "stage picture {} not made: {}", id, got.error());
    (void)app.emit_ordered("look-stage-picture", ordered_json{{"id", id}, {"failed", true}});
    mark_finished(g, id);
    return;
  }
  auto pins = place_pins(*got, parts);
  if (!current(g)) return;
  size_t found = 0;
  for (const auto& p : pins) found += p.contains("x");
  vlog::info("look", "stage picture {} ready in {} ms, {} of {} part(s) found", id, ms_between(start, mono_ns()), found,
             parts.size());
  ordered_json placed = ordered_json::array();
  for (const auto& p : pins) {
    ordered_json pin{{"label", text_of(p, "label")}};
    if (p.contains("x") && p.contains("y")) pin["x"] = p["x"], pin["y"] = p["y"];
    placed.push_back(std::move(pin));
  }
  (void)app.emit_ordered("look-stage-picture", ordered_json{{"id", id},
                                                            {"src", "data:image/jpeg;base64," + base64::encode(*got)},
                                                            {"pins", std::move(placed)}});
  mark_finished(g, id);
}

}  // namespace

std::vector<StagePicture> keep_stage_pictures(const json& plan) {
  std::vector<StagePicture> out;
  if (!plan.is_object() || !plan.contains("stage") || !plan["stage"].is_object()) return out;
  const json& st = plan["stage"];
  if (!st.contains("pictures") || !st["pictures"].is_array()) return out;
  for (const auto& p : st["pictures"]) {
    if (out.size() == 5) break;
    const std::string desc = trimmed(p, "picture");
    if (desc.size() < 21) continue;
    StagePicture sp{trimmed(p, "id"), trimmed(p, "era"), trimmed(p, "caption"), desc};
    if (sp.id.empty()) sp.id = fmt::format("p{}", out.size() + 1);
    out.push_back(std::move(sp));
  }
  return out;
}

std::vector<std::string> start_stage(shell::App& app, uint64_t generation, const Plan& plan) {
  const auto pictures = keep_stage_pictures(plan.raw);
  std::vector<std::string> seg_pictures;
  std::vector<std::vector<Pin>> seg_pins;
  ordered_json steps = ordered_json::array();
  const json segs = plan.raw.contains("segments") && plan.raw["segments"].is_array() ? plan.raw["segments"] : json::array();
  for (const auto& seg : segs) {
    const std::string want = trimmed(seg, "picture");
    std::string id = pictures.empty() ? "" : pictures.front().id;
    for (const auto& p : pictures)
      if (p.id == want) id = p.id;
    auto pins = segment_pins(seg);
    ordered_json labels = ordered_json::array();
    for (const auto& p : pins) labels.push_back(p.label);
    steps.push_back({{"picture", id}, {"pins", labels}});
    seg_pictures.push_back(id);
    seg_pins.push_back(std::move(pins));
  }
  ordered_json list = ordered_json::array();
  for (const auto& p : pictures) list.push_back({{"id", p.id}, {"era", p.era}, {"caption", p.caption}});
  (void)app.emit_ordered("look-stage", ordered_json{{"title", plan.title},
                                                    {"timeline", pictures.size() > 1},
                                                    {"pictures", list},
                                                    {"steps", steps}});
  state().stage_ready.set({generation, {}});
  for (const auto& p : pictures) {
    std::vector<Pin> parts;
    for (size_t i = 0; i < seg_pictures.size(); ++i)
      if (seg_pictures[i] == p.id) parts.insert(parts.end(), seg_pins[i].begin(), seg_pins[i].end());
    spawn([&app, id = p.id, picture = p.picture, parts = std::move(parts), generation, only = pictures.size() == 1] {
      picture_thread(app, id, picture, parts, generation, only);
    });
  }
  return seg_pictures;
}

bool stage_picture_ready(uint64_t generation, std::string_view id) {
  return state().stage_ready.with([&](auto& slot) {
    return slot.first == generation && std::find(slot.second.begin(), slot.second.end(), id) != slot.second.end();
  });
}

}  // namespace look
