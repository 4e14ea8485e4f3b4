// The explain worker: asks for a plan, puts a board, a 3D scene or a stage
// on the look page, and walks through the sentences in step with it. A
// newer question or putting look mode away stops it at its next check.
#include <fmt/format.h>

#include <deque>
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "models/look_picture.h"
#include "models/openai.h"
#include "storage/storage.h"
#include "voice/in_flight.h"
#include "voice/conversation_memory.h"

namespace look {
namespace {

constexpr int64_t kMs = 1'000'000;

// One-way mailbox between a helper thread and the worker; whatever arrives
// after the worker stopped reading is simply dropped with it.
template <class T>
struct Channel {
  std::mutex m;
  std::deque<T> items;
  void put(T v) {
    std::lock_guard l(m);
    items.push_back(std::move(v));
  }
  std::optional<T> take() {
    std::lock_guard l(m);
    if (items.empty()) return std::nullopt;
    T v = std::move(items.front());
    items.pop_front();
    return v;
  }
};

// Polls `ready` every `step_ms` until it holds, `limit_ms` passed, or the
// explanation is no longer current.
template <class F>
bool wait_for(uint64_t g, int64_t limit_ms, int64_t step_ms, F&& ready) {
  const int64_t from = mono_ns();
  for (;;) {
    if (ready()) return true;
    if (!current(g) || mono_ns() - from >= limit_ms * kMs) return false;
    pause_ms(step_ms);
  }
}

size_t word_count(std::string_view s) { return text::split_white(s).size(); }

size_t line_count(std::string_view s) {
  size_t n = s.empty() ? 0 : 1;
  for (char c : s) n += c == '\n';
  return n;
}

void put_on_screen(shell::App& app, const Plan& plan, const ordered_json& region, bool keep_scene) {
  auto& s = state();
  s.board_shown.store(true, std::memory_order_release);
  s.explanation_title.set(plan.title + ": " + plan.spoken);
  if (!keep_scene) s.scene_on_screen.set(std::nullopt);
  start_pointer_watch(app);
  (void)app.emit_ordered("look-render", ordered_json{{"plan", plan.as_written}, {"region", region}});
}

void work(ExplainRequest req) {
  shell::App& app = *req.app;
  auto& s = state();
  const uint64_t g = req.generation;
  const int64_t start = mono_ns();
  auto since = [&] { return ms_between(start, mono_ns()); };

  auto judge = std::make_shared<Channel<uint8_t>>();
  if (word_count(req.said_before) < 8) judge->put(0);
  else
    spawn([judge, q = req.question, said = req.said_before] { judge->put(already_answered(q, said)); });

  const std::string question =
      !req.question.empty() ? req.question : (req.topic ? "Show me how it works." : "What is this?");
  std::string user = req.topic ? fmt::format("THEIR QUESTION: {}\n{}", question, kNoPicture)
                               : fmt::format("THEIR QUESTION: {}\nTHE APP: {}\nTHE PICTURE: {} x {} pixels.", question,
                                             req.app_name, req.pixel_width, req.pixel_height);
  if (auto t = s.explanation_title.get(); t && !t->empty())
    user += "\nYOUR BOARD ON SCREEN (what you just explained; the picture may show part of it, and then they are "
            "asking you to go deeper into that part): " + *t;
  if (auto sc = s.scene_on_screen.get())
    user += fmt::format("\nYOUR 3D SCENE ON SCREEN: \"{}\", parts: {}", sc->title, sc->parts);

  auto plan_ch = std::make_shared<Channel<std::optional<std::string>>>();
  spawn([plan_ch, system = explain_prompt(), user, jpeg = req.jpeg] {
    auto r = jpeg.empty() ? openai::generate_json(system, user, "look_explain")
                          : openai::chat_with_picture(system, user, jpeg, "look_explain", true);
    plan_ch->put(r ? std::optional<std::string>(*r) : std::nullopt);
  });

  if (req.topic)
    spawn([&app, g, q = req.question] {
      auto brief = picture_brief(q);
      if (brief && current(g)) {
        state().lookalike_started_for.store(g, std::memory_order_release);
        looks_like(app, g, *brief, true);
      }
    });

  std::optional<std::optional<std::string>> reply;
  const int64_t plan_from = mono_ns();
  while (!(reply = plan_ch->take()) && mono_ns() - plan_from < 90'000 * kMs) pause_ms(50);

  if (!current(g)) {
    vlog::info("look", "explanation {} replaced or closed while it was worked out", g);
    release_explanation(g);
    return;
  }
  std::optional<Plan> plan = reply && *reply ? parse_plan(**reply) : std::nullopt;
  if (!plan) {
    s.backdrop_allowed.store(false, std::memory_order_release);
    release_explanation(g);
    vlog::info("look", "no plan after {} ms", since());
    (void)app.emit_ordered("look-mode", ordered_json{{"mode", "error"}, {"text", "I couldn't work that out just now."}});
    (void)agent::inject_message("I couldn't work that out just now. Try asking again.");
    return;
  }
  const json& raw = plan->raw;
  s.backdrop_allowed.store(raw.contains("backdrop") && raw["backdrop"].is_string() &&
                               backdrop_asked(raw["backdrop"].get<std::string>(), req.question),
                           std::memory_order_release);
  if (raw.contains("looks_like") && raw["looks_like"].is_object()) {
    const bool started = s.lookalike_started_for.load(std::memory_order_acquire) == g;
    if (plan->stage) {
      if (!started) looks_like(app, g, raw["looks_like"], false);
    } else if (!started && !text::trim(text_of(raw["looks_like"], "picture")).empty()) {
      looks_like(app, g, raw["looks_like"], true);
    }
  }
  const json model = raw.contains("model") && raw["model"].is_object() ? raw["model"] : json::object();
  remember_terms(fmt::format("{} {} {}", req.question, plan->title, text_of(model, "title")));
  if (auto db = app.state<storage::Storage>()) {
    json list = recent_terms(**db);
    (*db)->set_string_setting("look_terms", list.dump());
  }
  const std::string scene_word =
      !plan->scene ? "none" : *plan->scene == "keep" ? "kept" : fmt::format("{} lines", line_count(*plan->scene));
  vlog::info("look", "plan in {} ms: {} segment(s), {} words, card {}, 3D {}, stage {}, scene {}", since(),
             plan->segments, word_count(plan->spoken), plan->card, plan->model, plan->stage, scene_word);
  const ordered_json region = region_of(req);

  std::vector<std::string> stage_ids;
  if (plan->stage) {
    stage_ids = start_stage(app, g, *plan);
    put_on_screen(app, *plan, region, false);
    if (!stage_ids.empty() &&
        wait_for(g, 70'000, 150, [&] { return stage_picture_ready(g, stage_ids.front()); }))
      vlog::info("look", "stage on screen {} ms after the question", since());
  } else if (plan->model) {
    const std::string title = text_of(model, "title");
    const std::string parts = parts_summary(model.contains("parts") ? model["parts"] : json::array());
    std::optional<std::string> previous;
    if (auto sc = s.scene_on_screen.get(); sc && sc->title == title) previous = sc->code;
    std::optional<std::string> code;
    if (plan->scene && plan->scene->find("kit.part") != std::string::npos) code = plan->scene;
    else if (previous) code = previous;
    else {
      (void)app.emit_ordered("look-scene", ordered_json{{"building", true}});
      code = write_scene(req.question, raw);
      (void)app.emit_ordered("look-scene", ordered_json{{"building", false}});
    }
    json assets = json::object();
    if (code && !plan->assets.empty()) {
      (void)app.emit_ordered("look-scene", ordered_json{{"building", true}});
      auto ch = std::make_shared<Channel<std::pair<std::string, std::optional<std::string>>>>();
      for (const auto& a : plan->assets)
        spawn([ch, a] { ch->put({a.id, model_3d(a.request)}); });
      size_t answered = 0, came = 0;
      const int64_t from = mono_ns();
      while (answered < plan->assets.size() && mono_ns() - from < 95'000 * kMs) {
        if (auto m = ch->take()) {
          ++answered;
          if (m->second) {
            assets[m->first] = base64::encode(*m->second);
            ++came;
          }
        } else {
          pause_ms(50);
        }
      }
      (void)app.emit_ordered("look-scene", ordered_json{{"building", false}});
      vlog::info("look", "{} of {} model(s) ready {} ms after the question", came, plan->assets.size(), since());
    }
    if (!current(g)) {
      release_explanation(g);
      return;
    }
    s.scene_status.store(kSceneNone, std::memory_order_release);
    if (code) {
      write_last_scene(*code);
      (void)app.emit_ordered("look-scene", ordered_json{{"title", title},
                                                        {"code", *code},
                                                        {"assets", ordered_json(assets)},
                                                        {"backdrop", s.backdrop_allowed.load(std::memory_order_acquire)}});
    }
    put_on_screen(app, *plan, region, true);
    if (!code) {
      s.scene_on_screen.set(std::nullopt);
    } else {
      // A failure the page reports ends the wait as a drawing does.
      wait_for(g, plan->assets.empty() ? 14'000 : 25'000, 80,
               [&] { return s.scene_status.load(std::memory_order_acquire) != kSceneNone; });
      const bool drew = s.scene_status.load(std::memory_order_acquire) == kSceneDrawn;
      vlog::info("look", "scene {} {} ms after the question", drew ? "on screen" : "not drawn, parts model instead,",
                 since());
      if (drew) {
        review_scene(app, g, req.question, raw, title, *code, assets);
        s.scene_on_screen.set(SceneOnScreen{title, *code, parts});
      } else {
        s.scene_on_screen.set(std::nullopt);
      }
    }
  } else {
    put_on_screen(app, *plan, region, false);
  }

  release_explanation(g);
  if (!current(g)) return;
  std::optional<uint8_t> verdict;
  wait_for(g, 3'000, 50, [&] { return (verdict = judge->take()).has_value(); });
  const bool answered = verdict && *verdict == 1;
  if (answered) vlog::info("look", "Talk already answered; drawing without speaking");
  vlog::info("look", "speaking starts {} ms after the question", since());
  s.speaking.store(true, std::memory_order_release);
  const json segs = raw["segments"];
  size_t j = 0;
  for (; j < segs.size() && current(g); ++j) {
    if (j < stage_ids.size() && !stage_ids[j].empty())
      wait_for(g, 30'000, 150, [&] { return stage_picture_ready(g, stage_ids[j]); });
    if (!current(g)) break;
    const std::string say = text::trim(text_of(segs[j], "say"));
    (void)app.emit_ordered("look-seg", ordered_json{{"i", j}, {"say", say}});
    const bool handed = !answered && !say.empty() && agent::inject_agent_message(say);
    if (!handed) {
      const double secs = std::max(static_cast<double>(word_count(say)) / 2.6, 1.6);
      pause_ms(static_cast<int64_t>(secs * 1000));
    }
  }
  if (current(g)) {
    (void)app.emit_ordered("look-seg", ordered_json{{"i", segs.size()}, {"done", true}});
    vlog::info("look", "explanation said in {} ms", since());
    save_to_library(app, req.question, *plan, req);
  }
  s.speaking.store(false, std::memory_order_release);
}

}  // namespace

void release_explanation(uint64_t generation) {
  auto& s = state();
  s.current_explanation.with([&](auto& slot) {
    if (slot && slot->generation == generation) {
      slot.reset();
      s.thinking.store(false, std::memory_order_release);
    }
  });
}

void explain(ExplainRequest request) {
  spawn([r = std::move(request)]() mutable {
    // Counted from its start: until then `thinking`, set by the look tool,
    // tells that an explanation is under way.
    state().workers.fetch_add(1, std::memory_order_acq_rel);
    try {
      work(std::move(r));
    } catch (const std::exception& e) {
      vlog::info("look", "the explanation stopped: {}", e.what());
    }
    state().workers.fetch_sub(1, std::memory_order_acq_rel);
  });
}

}  // namespace look
