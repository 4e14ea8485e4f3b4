// Writing a 3D scene for a plan that brings none, and reviewing a scene that
// drew from a picture of it, redrawing it when the judge finds it wrong.
#include <fmt/format.h>

#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "models/look_picture.h"
#include "models/openai.h"

namespace look {
namespace {

size_t line_count(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = 1;
  for (char c : s) n += c == '\n';
  return n;
}

void strip_all(std::string& s, std::string_view p) {
  while (s.starts_with(p)) s.erase(0, p.size());
}

}  // namespace

std::string clean_code(std::string_view reply) {
  std::string t = text::trim(reply);
  strip_all(t, "```javascript");
  strip_all(t, "```js");
  strip_all(t, "```");
  while (t.ends_with("```")) t.resize(t.size() - 3);
  return text::trim(t);
}

std::optional<std::string> write_scene(std::string_view question, const json& plan) {
  const json model = plan.contains("model") ? plan["model"] : json::object();
  if (!model.is_object() || !model.contains("parts") || !model["parts"].is_array()) return std::nullopt;
  std::vector<std::string> lines = {fmt::format("THEIR QUESTION: {}", question),
                                    fmt::format("THE MODEL: {}", text_of(model, "title")),
                                    "ITS PARTS (use these ids with kit.part; the positions are the planner's rough "
                                    "layout, improve them to the real one):"};
  for (const auto& p : model["parts"])
    lines.push_back(fmt::format("- {} \"{}\" ({} at {})", text_of(p, "id"), text_of(p, "name"), text_of(p, "shape"),
                                p.is_object() && p.contains("pos") ? p["pos"].dump() : std::string()));
  lines.push_back("THE SENTENCES, in order (seg = the index):");
  if (plan.contains("segments") && plan["segments"].is_array()) {
    size_t i = 0;
    for (const auto& s : plan["segments"]) {
      std::string l = fmt::format("{}. says \"{}\"; lights up {}", i++, text_of(s, "say"),
                                  s.is_object() && s.contains("show") ? s["show"].dump() : "[]");
      for (const char* k : {"moves", "apart", "view"})
        if (s.is_object() && s.contains(k)) l += fmt::format("; {} {}", k, s[k].dump());
      lines.push_back(std::move(l));
    }
  }
  const std::string system = fmt::format("{}\n\n{}\n\nAnswer with the code only, no prose and no fences.\n\n{}",
                                         scene_intro(), scene_kit(), design_skill());
  const int64_t start = mono_ns();
  auto reply = openai::chat_text(system, fmt::format("{}", fmt::join(lines, "\n")), "look_scene");
  if (!reply) return std::nullopt;
  std::string code = clean_code(*reply);
  vlog::info("look", "scene written in {} ms: {} lines", ms_between(start, mono_ns()), line_count(code));
  if (code.size() <= 200 || code.find("kit.part") == std::string::npos) return std::nullopt;
  return code;
}

void review_scene(shell::App& app, uint64_t g, std::string question, json plan, std::string title, std::string code,
                  json assets) {
  spawn([&app, g, question = std::move(question), plan = std::move(plan), title = std::move(title),
               code = std::move(code), assets = std::move(assets)] {
    auto& s = state();
    std::optional<SceneSnapshot> shot;
    const int64_t from = mono_ns();
    while (current(g) && mono_ns() - from < 10'000'000'000LL) {
      shot = s.scene_snapshot.with([&](auto& slot) -> std::optional<SceneSnapshot> {
        if (slot && slot->code == code) return std::exchange(slot, std::nullopt);
        return std::nullopt;
      });
      if (shot) break;
      pause_ms(150);
    }
    if (!shot) {
      vlog::info("look", "scene not reviewed: no picture of it");
      return;
    }
    std::vector<std::string> lines = {fmt::format("WHAT THEY ASKED: {}", question)};
    std::string looks = plan.contains("looks_like") ? text_of(plan["looks_like"], "picture") : "";
    lines.push_back(fmt::format("WHAT IT REALLY LOOKS LIKE: {}", looks.empty() ? "(not given)" : looks));
    lines.push_back("WHAT NIMBO SAYS WHILE IT SHOWS (f.seg, sentence):");
    if (plan.contains("segments") && plan["segments"].is_array()) {
      size_t i = 0;
      for (const auto& seg : plan["segments"]) lines.push_back(fmt::format("{}: {}", i++, text_of(seg, "say")));
    }
    std::vector<std::string> ids, asset_ids;
    if (plan.contains("model") && plan["model"].is_object() && plan["model"].contains("parts") &&
        plan["model"]["parts"].is_array())
      for (const auto& p : plan["model"]["parts"]) ids.push_back(text_of(p, "id"));
    for (const auto& [k, v] : assets.items()) asset_ids.push_back(k);
    lines.push_back(fmt::format("PART IDS (keep every one, with kit.part): {}", fmt::join(ids, ", ")));
    lines.push_back(fmt::format("ASSETS AVAILABLE (kit.asset): {}", fmt::join(asset_ids, ", ")));
    lines.push_back("");
    lines.push_back("THE SCENE'S CODE:");
    lines.push_back(code);
    lines.push_back("");
    lines.push_back("The picture is this scene as it is drawn on their screen now.");
    const std::string system =
        fmt::format("{}\n\n{}\n\n{}\n\n{}", scene_intro(), scene_kit(), review_rules(), design_skill());
    const int64_t start = mono_ns();
    auto reply = openai::chat_with_picture(system, fmt::format("{}", fmt::join(lines, "\n")), shot->picture,
                                           "look_scene_review", true);
    if (!reply) {
      vlog::info("look", "scene review could not run");
      return;
    }
    const size_t a = reply->find('{'), b = reply->rfind('}');
    const std::string span = a != std::string::npos && b != std::string::npos && b > a ? reply->substr(a, b - a + 1) : "{}";
    auto v = json::parse(span, nullptr, false);
    if (!v.is_object()) v = json::object();
    const bool good = v.contains("good") && v["good"].is_boolean() ? v["good"].get<bool>() : true;
    std::vector<std::string> problems;
    if (v.contains("problems") && v["problems"].is_array())
      for (const auto& p : v["problems"])
        if (p.is_string()) problems.push_back(p.get<std::string>());
    const std::string better = clean_code(text_of(v, "scene"));
    vlog::info("look", "scene reviewed in {} ms: {}{}", ms_between(start, mono_ns()), good ? "looks right" : "redrawing",
               problems.empty() ? std::string() : fmt::format(" ({})", fmt::join(problems, "; ")));
    const auto on_screen = s.scene_on_screen.get();
    if (good || better.find("kit.part") == std::string::npos || better.size() < 200 || !current(g) ||
        (on_screen && on_screen->title != title))
      return;
    auto send = [&](const std::string& c) {
      (void)app.emit_ordered("look-scene", ordered_json{{"title", title},
                                                        {"code", c},
                                                        {"assets", ordered_json(assets)},
                                                        {"backdrop", s.backdrop_allowed.load(std::memory_order_acquire)}});
    };
    s.scene_status.store(kSceneNone, std::memory_order_release);
    send(better);
    // Until the page reports: a failure puts the first scene back at once.
    const int64_t wait_from = mono_ns();
    uint32_t status = kSceneNone;
    while (current(g) && mono_ns() - wait_from < 16'000'000'000LL) {
      if ((status = s.scene_status.load(std::memory_order_acquire)) != kSceneNone) break;
      pause_ms(80);
    }
    const bool drawn = status == kSceneDrawn;
    if (drawn) {
      vlog::info("look", "better scene on screen ({} lines)", line_count(better));
      write_last_scene(better);
      s.scene_on_screen.with([&](auto& slot) {
        if (slot) slot->code = better;
      });
    } else if (current(g)) {
      vlog::info("look", "the better scene did not draw; the first one is back");
      s.scene_status.store(kSceneNone, std::memory_order_release);
      send(code);
    }
  });
}

}  // namespace look
