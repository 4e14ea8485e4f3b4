// The shared look state, the hold-and-circle gesture with its loop test,
// and putting look mode away.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <thread>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "voice/conversation_slot.h"
#include "voice/conversation_memory.h"

namespace look {
namespace {

std::mutex g_pause_mutex;
std::function<void(int64_t)> g_pause;

std::mutex g_tasks_mutex;
std::condition_variable g_tasks_done;
int g_tasks = 0;

void emit_mode(shell::App& app, const ordered_json& payload) { (void)app.emit_ordered("look-mode", payload); }

}  // namespace

int64_t mono_ns() { return vclock::get().mono_ns(); }

void pause_ms(int64_t ms) {
  std::function<void(int64_t)> p;
  {
    std::lock_guard l(g_pause_mutex);
    p = g_pause;
  }
  if (p) p(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void set_pause(std::function<void(int64_t ms)> pause) {
  std::lock_guard l(g_pause_mutex);
  g_pause = std::move(pause);
}

void spawn(std::function<void()> task) {
  {
    std::lock_guard l(g_tasks_mutex);
    ++g_tasks;
  }
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      vlog::info("look", "a look task stopped: {}", e.what());
    }
    std::lock_guard l(g_tasks_mutex);
    if (--g_tasks == 0) g_tasks_done.notify_all();
  }).detach();
}

void settle() {
  std::unique_lock l(g_tasks_mutex);
  g_tasks_done.wait(l, [] { return g_tasks == 0; });
}

bool settle_for(int64_t ms) {
  std::unique_lock l(g_tasks_mutex);
  return g_tasks_done.wait_for(l, std::chrono::milliseconds(std::max<int64_t>(ms, 0)), [] { return g_tasks == 0; });
}

int64_t ms_between(int64_t from_ns, int64_t to_ns) { return (to_ns - from_ns) / 1'000'000; }

namespace {
int64_t wall_ms_of(int64_t since_ns) { return vclock::get().now_ms() - std::max<int64_t>(ms_between(since_ns, mono_ns()), 0); }
}  // namespace

std::string heard_since(int64_t since_ns) { return agent::heard_since(wall_ms_of(since_ns)).value_or(""); }

std::string said_since(int64_t since_ns) {
  return agent::spoken_since(std::chrono::milliseconds(std::max<int64_t>(ms_between(since_ns, mono_ns()), 0)));
}

LookState& state() {
  static LookState s;
  return s;
}

bool current(uint64_t g) { return state().generation.load(std::memory_order_acquire) == g; }

std::string text_of(const json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Rect> loop_rect(const std::vector<std::pair<double, double>>& points) {
  if (points.size() < 4) return std::nullopt;
  double minx = points[0].first, maxx = minx, miny = points[0].second, maxy = miny;
  for (const auto& [x, y] : points) {
    minx = std::min(minx, x), maxx = std::max(maxx, x);
    miny = std::min(miny, y), maxy = std::max(maxy, y);
  }
  if (maxx - minx < 24 || maxy - miny < 24) return std::nullopt;
  const double cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
  double sum = 0;
  std::optional<double> last;
  for (const auto& [x, y] : points) {
    const double dx = x - cx, dy = y - cy;
    if (std::hypot(dx, dy) < 3) continue;
    const double a = std::atan2(dy, dx);
    if (last) {
      double d = a - *last;
      while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
      while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
      sum += d;
    }
    last = a;
  }
  if (std::abs(sum) < 1.6 * std::numbers::pi) return std::nullopt;
  Rect r;
  r.x = std::max(minx - 8, 0.0);
  r.y = std::max(miny - 8, 0.0);
  r.w = maxx + 8 - r.x;
  r.h = maxy + 8 - r.y;
  return r;
}

std::string hotkey_note() {
  return "\nWHEN THEY HOLD THE HOTKEY (Super+Alt) AND CIRCLE: a question asked while circling, or just after, is about "
         "the circled area, and so is a follow-up on it (teach me, how is this used, explain more). Call "
         "explain_on_screen with it, in their words, and say only a few words while it works. Never answer it from "
         "the whole screen or call whats_in_front for it. Holding the hotkey is also simply how they ask: with "
         "nothing circled (you are told), it is an ordinary question to answer the usual way.";
}

void hold_started(shell::App& app) {
  auto& s = state();
  s.hotkey_held.store(true, std::memory_order_release);
  const uint64_t press = s.press_seq.fetch_add(1, std::memory_order_acq_rel) + 1;
  spawn([&app, press] {
    auto& s = state();
    pause_ms(350);
    // A tap, or a later press took over: this hold starts nothing.
    if (!s.hotkey_held.load(std::memory_order_acquire) || s.press_seq.load(std::memory_order_acquire) != press) return;
    s.active.store(true, std::memory_order_release);
    s.circling.store(true, std::memory_order_release);
    s.card_rect.set(CardRect{});
    s.path.set({});
    s.drawing_hidden.store(false, std::memory_order_release);
    s.hold_started_at.set(mono_ns());
    show_overlay(app);
    set_clickable(app, false);
    emit_mode(app, {{"mode", "circle"}});
    vlog::raw("[look] circling");
    (void)agent::send_to_conversation(json{{"type", "UpdatePrompt"}, {"prompt", hotkey_note()}});
    follow_cursor(app);
  });
}

void hold_ended(shell::App& app) {
  auto& s = state();
  s.hotkey_held.store(false, std::memory_order_release);
  if (!s.circling.exchange(false, std::memory_order_acq_rel)) return;
  const auto rect = s.path.with([](auto& points) { return loop_rect(points); });
  if (rect) {
    set_clickable(app, false);
    s.question_held.store(false, std::memory_order_release);
    const int64_t started = s.hold_started_at.get().value_or(mono_ns());
    s.capturing.store(true, std::memory_order_release);
    s.held_question.set(std::nullopt);
    spawn([&app, r = *rect, started] {
      auto& s = state();
      auto captured = capture_area(app, r.x, r.y, r.w, r.h);
      s.capturing.store(false, std::memory_order_release);
      if (!captured) return;
      if (auto q = s.held_question.take()) {
        (void)answer_look(app, *q);
        return;
      }
      const int64_t from = mono_ns();
      for (;;) {
        std::string heard = text::trim(heard_since(started));
        if (!heard.empty()) {
          vlog::info("look", "question heard while circling: {}", vlog::content(heard));
          (void)answer_look(app, heard);
          return;
        }
        if (mono_ns() - from >= 3'000'000'000LL) break;
        pause_ms(150);
      }
      vlog::raw("[look] circled but nothing was asked: put away");
      s.circled_area.set(std::nullopt);
      set_mode(app);
    });
    return;
  }
  const bool board = s.board_shown.load(std::memory_order_acquire);
  if (board || s.thinking.load(std::memory_order_acquire)) {
    vlog::raw("[look] let go without circling: the board stays");
    set_clickable(app, false);
    emit_mode(app, {{"mode", board ? "render" : "thinking"}});
    start_pointer_watch(app);
    return;
  }
  vlog::raw("[look] let go without circling anything (no loop drawn)");
  set_mode(app);
  if (s.question_held.exchange(false, std::memory_order_acq_rel)) {
    const int64_t since = s.hold_started_at.get().value_or(mono_ns());
    const std::string heard = heard_since(since);
    vlog::raw("[look] nothing circled: the held question goes back to Talk");
    (void)agent::nothing_circled_note(heard);
  }
}

bool holds_overlay() {
  return state().board_shown.load(std::memory_order_acquire) || state().thinking.load(std::memory_order_acquire) ||
         state().circling.load(std::memory_order_acquire);
}

void set_mode(shell::App& app) {
  auto& s = state();
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  s.current_explanation.set(std::nullopt);
  for (auto* f : {&s.thinking, &s.active, &s.board_shown, &s.drawing_hidden, &s.circling})
    f->store(false, std::memory_order_release);
  s.card_rect.set(CardRect{});
  emit_mode(app, {{"mode", "idle"}});
  app.post_main([&app] {
    app.overlay("look", shell::App::OverlayOp::through);
    app.overlay("look", shell::App::OverlayOp::hide);
  });
}

}  // namespace look
