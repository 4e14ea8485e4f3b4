// The helper card queue: at most one card on screen, two waiting by
// priority; a card stays for its reading time before a waiting one
// replaces it, and cards the user asked for replace it at once.
#include <algorithm>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "meetings/card_window.h"
#include "meetings/meeting_transcribe.h"

namespace meeting_assist {
namespace {

constexpr int64_t kStaleNs = 45'000'000'000;

struct Waiting {
  meeting_helper::Card card;
  int64_t queued_ns = 0;
  uint8_t priority = 0;
};
struct OnScreen {
  std::string id;
  int64_t shown_ns = 0;
  int64_t dwell_ms = 0;
  bool streaming = false;
};
struct Queue {
  std::mutex mutex;
  std::vector<Waiting> waiting;
  std::optional<OnScreen> current;
};
Queue& queue() {
  static Queue q;
  return q;
}

int64_t now_ns() { return vclock::get().mono_ns(); }
bool quiet() { return meeting_helper::live().quiet.load(std::memory_order_acquire); }

// Under the lock: the card on screen is still being written or read.
bool busy(const Queue& q, int64_t now) {
  return q.current && (q.current->streaming || now - q.current->shown_ns < q.current->dwell_ms * 1'000'000);
}

OnScreen on_screen(const meeting_helper::Card& card, int64_t now) {
  return {card.id, now, dwell_ms(card), card.streaming};
}

void emit_card(shell::App& app, const meeting_helper::Card& card) {
  jsonx::ordered_json payload = nullptr;
  try {
    payload = meeting_helper::card_json(card);
  } catch (const std::exception&) {
    payload = nullptr;
  }
  emit_card_payload(app, payload);
}

}  // namespace

int64_t dwell_ms(const meeting_helper::Card& card) {
  const std::string all = card.title + " " + card.body + " " + card.say.value_or("");
  const auto words = static_cast<int64_t>(text::split_white(all).size());
  return std::clamp<int64_t>(6000 + 350 * words, 8000, 25000);
}

void emit_queue(shell::App& app, size_t count) {
  (void)app.emit("helper-queue", jsonx::ordered_json{{"waiting", count}});
}

void present(shell::App& app, const meeting_helper::Card& card, uint8_t priority, bool force) {
  auto& q = queue();
  const int64_t now = now_ns();
  std::unique_lock lock(q.mutex);
  if (q.current && q.current->id == card.id) {
    q.current->streaming = card.streaming;
    lock.unlock();
    if (!quiet()) emit_card(app, card);
    return;
  }
  if (auto it = std::find_if(q.waiting.begin(), q.waiting.end(), [&](const Waiting& w) { return w.card.id == card.id; });
      it != q.waiting.end()) {
    it->card = card;
    return;
  }
  if (!force && busy(q, now)) {
    q.waiting.push_back({card, now, priority});
    std::stable_sort(q.waiting.begin(), q.waiting.end(),
                     [](const Waiting& a, const Waiting& b) { return a.priority > b.priority; });
    if (q.waiting.size() >= 3) {
      const Waiting dropped = q.waiting.back();
      q.waiting.pop_back();
      meeting_transcribe::log_meeting(fmt::format("card queue full -- dropped {} card \"{}\" (kept in history)",
                                                  dropped.card.kind, vlog::content(dropped.card.title)));
    }
    const size_t count = q.waiting.size();
    lock.unlock();
    emit_queue(app, count);
    return;
  }
  q.current = on_screen(card, now);
  lock.unlock();
  if (force || !quiet()) emit_card(app, card);
}

void show_next_card(shell::App& app) {
  auto& q = queue();
  const int64_t now = now_ns();
  std::unique_lock lock(q.mutex);
  const size_t before = q.waiting.size();
  std::erase_if(q.waiting, [&](const Waiting& w) { return now - w.queued_ns >= kStaleNs; });
  if (const size_t dropped = before - q.waiting.size()) {
    const size_t remaining = q.waiting.size();
    lock.unlock();
    meeting_transcribe::log_meeting(fmt::format("card queue: {} stale card(s) dropped (kept in history)", dropped));
    emit_queue(app, remaining);
    lock.lock();
  }
  if (q.waiting.empty() || busy(q, now)) return;
  Waiting next = q.waiting.front();
  q.waiting.erase(q.waiting.begin());
  q.current = on_screen(next.card, now);
  const size_t remaining = q.waiting.size();
  lock.unlock();
  if (!quiet()) emit_card(app, next.card);
  emit_queue(app, remaining);
}

void show_next_now(shell::App& app) {
  auto& q = queue();
  std::unique_lock lock(q.mutex);
  if (q.waiting.empty()) return;
  Waiting next = q.waiting.front();
  q.waiting.erase(q.waiting.begin());
  q.current = on_screen(next.card, now_ns());
  const size_t remaining = q.waiting.size();
  lock.unlock();
  if (!quiet()) emit_card(app, next.card);
  emit_queue(app, remaining);
}

void clear_current() {
  std::lock_guard lock(queue().mutex);
  queue().current.reset();
}

void clear_queue() {
  std::lock_guard lock(queue().mutex);
  queue().current.reset();
  queue().waiting.clear();
}

void update_card(shell::App& app, std::string_view card_id, std::string_view body, bool streaming,
                 std::optional<std::vector<std::string>> sources) {
  auto& q = queue();
  const std::string title = headline(body);
  std::unique_lock lock(q.mutex);
  if (q.current && q.current->id == card_id) {
    if (!streaming && q.current->streaming) {
      meeting_helper::Card final_card;
      final_card.title = title;
      final_card.body = std::string(body);
      q.current->streaming = false;
      q.current->shown_ns = now_ns();
      q.current->dwell_ms = dwell_ms(final_card);
    }
    lock.unlock();
    jsonx::ordered_json payload;
    payload["id"] = card_id;
    payload["title"] = title;
    payload["body"] = body;
    payload["streaming"] = streaming;
    payload["sources"] = jsonx::or_null(sources);
    (void)app.emit_ordered("helper-card-update", payload);
    return;
  }
  for (auto& w : q.waiting) {
    if (w.card.id != card_id) continue;
    w.card.body = std::string(body);
    w.card.title = title;
    w.card.streaming = streaming;
    if (sources) w.card.sources = *sources;
    return;
  }
}

QueueView queue_view_for_tests() {
  std::lock_guard lock(queue().mutex);
  QueueView v;
  if (queue().current) {
    v.current_id = queue().current->id;
    v.current_streaming = queue().current->streaming;
    v.current_dwell_ms = queue().current->dwell_ms;
  }
  for (const auto& w : queue().waiting) {
    v.waiting_ids.push_back(w.card.id);
    v.waiting_cards.push_back(w.card);
  }
  return v;
}

}  // namespace meeting_assist
