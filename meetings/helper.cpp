// The in-call helper's live state, modes, card records and the
// "helper-state" snapshot.
#include "meetings/helper.h"

#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "meetings/card_window.h"
#include "meetings/helper_loop.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_transcribe.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace meeting_helper {

jsonx::ordered_json card_json(const Card& c) {
  jsonx::ordered_json j;
  j["kind"] = c.kind;
  j["title"] = c.title;
  j["body"] = c.body;
  j["say"] = jsonx::or_null(c.say);
  j["sources"] = c.sources;
  j["confidence"] = c.confidence;
  j["at"] = c.at;
  j["id"] = c.id;
  j["streaming"] = c.streaming;
  j["label"] = c.label;
  return j;
}

HelperMode parse_mode(std::string_view text) {
  std::string t = text::trim(text);
  for (auto& ch : t)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (t == "off" || t == "quiet") return HelperMode::Quiet;
  if (t == "subtle" || t == "memory") return HelperMode::Subtle;
  return HelperMode::Active;
}

std::string_view mode_label(HelperMode mode) {
  switch (mode) {
    case HelperMode::Quiet: return "quiet";
    case HelperMode::Subtle: return "subtle";
    case HelperMode::Active: break;
  }
  return "active";
}

HelperMode mode(const storage::Storage& store) {
  return parse_mode(store.get_string_setting("meeting_helper_mode").value_or("subtle"));
}

void ensure_default_mode(const storage::Storage& store) {
  if (store.get_string_setting("first_run_complete") != std::optional<std::string>("true")) return;
  auto current = store.get_string_setting("meeting_helper_mode");
  if (!current || text::trim(*current).empty()) store.set_string_setting("meeting_helper_mode", "active");
}

LiveState& live() {
  static LiveState state;
  return state;
}

jsonx::ordered_json helper_state(const storage::Storage& store) {
  auto& s = live();
  jsonx::ordered_json j;
  j["on"] = s.on.load(std::memory_order_acquire);
  j["quiet"] = s.quiet.load(std::memory_order_acquire);
  j["mode"] = std::string(mode_label(mode(store)));
  {
    std::lock_guard a(s.agenda_mutex);
    std::lock_guard p(s.participants_mutex);
    j["agenda"] = s.agenda;
    j["participants"] = s.participants;
  }
  j["cards_shown"] = s.cards_shown.load(std::memory_order_acquire);
  j["thinks"] = s.thinks.load(std::memory_order_acquire);
  return j;
}

void emit_state(shell::App& app) {
  if (auto store = app.state<storage::Storage>()) (void)app.emit_ordered("helper-state", helper_state(**store));
}

CallContext call_context() {
  auto& s = live();
  std::lock_guard a(s.agenda_mutex);
  std::lock_guard p(s.participants_mutex);
  std::lock_guard r(s.prep_mutex);
  return {s.agenda, s.participants, s.prep_text};
}

void start(shell::App& app, std::string_view service, std::optional<std::string> code,
           const std::vector<std::string>& participants) {
  auto& s = live();
  const uint64_t generation = s.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  s.on.store(true, std::memory_order_release);
  s.quiet.store(false, std::memory_order_release);
  s.prepared.store(false, std::memory_order_release);
  s.notraised_shown.store(false, std::memory_order_release);
  {
    std::lock_guard l(s.code_mutex);
    s.meeting_code = code;
  }
  {
    std::lock_guard a(s.agenda_mutex);
    std::lock_guard p(s.participants_mutex);
    std::lock_guard r(s.prep_mutex);
    std::lock_guard m(s.summary_mutex);
    s.agenda.clear();
    s.participants = participants;
    s.prep_text.clear();
    s.summary.clear();
  }
  {
    std::lock_guard h(s.history_mutex);
    s.card_history.clear();
  }
  {
    std::lock_guard p(s.predictions_mutex);
    s.predictions.clear();
  }
  {
    std::lock_guard t(s.times_mutex);
    s.started_at_ns = vclock::get().mono_ns();
    s.last_think_at_ns.reset();
    s.last_card_at_ns.reset();
    s.last_summary_at_ns.reset();
  }
  s.seen_lines.store(0, std::memory_order_release);
  s.thinks.store(0, std::memory_order_release);
  s.cards_shown.store(0, std::memory_order_release);
  const std::string code_text = code ? fmt::format("Some({})", text::quoted(*code)) : std::string("None");
  std::vector<std::string> quoted;
  for (const auto& name : participants) quoted.push_back(text::quoted(name));
  meeting_transcribe::log_meeting(fmt::format("helper on for {} (code {}) with {}", service, code_text,
                                              vlog::content(fmt::format("[{}]", fmt::join(quoted, ", ")))));
  emit_state(app);
  meeting_assist::start(app);
  // A helper whose thread cannot start is off; the notes go on without it.
  if (!start_thread(app, generation)) {
    s.on.store(false, std::memory_order_release);
    emit_state(app);
  }
}

bool toggle_quiet(shell::App& app) {
  auto& s = live();
  // One read-modify-write: two presses at once must not both read the
  // same old value and leave it flipped once.
  bool was = s.quiet.load(std::memory_order_relaxed);
  while (!s.quiet.compare_exchange_weak(was, !was, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
  const bool now_quiet = !was;
  if (now_quiet) {
    meeting_assist::hide_card(app);
    meeting_transcribe::log_meeting("helper: quiet (Alt+J)");
  } else {
    meeting_transcribe::log_meeting("helper: back (Alt+J)");
  }
  emit_state(app);
  return now_quiet;
}

void record_card(shell::App& app, const Card& card) {
  auto& s = live();
  {
    std::lock_guard h(s.history_mutex);
    s.card_history.push_back(card);
  }
  s.cards_shown.fetch_add(1, std::memory_order_acq_rel);
  meeting_transcribe::log_meeting(fmt::format("helper card [{}] {} -- {}", card.kind, vlog::content(card.title),
                                              vlog::content(clip(card.body, 120))));
  auto audio = app.state<meeting_audio::MeetingAudio>();
  auto store = app.state<storage::Storage>();
  if (!audio || !store) return;
  auto note = (*audio)->note_id();
  if (!note) return;
  storage::HelperCard row;
  row.kind = card.kind;
  row.title = card.title;
  row.body = card.body;
  row.sources = card.sources;
  row.label = card.label;
  row.say = card.say;
  row.confidence = card.confidence;
  row.created_at = card.at;
  storage::save_helper_card(**store, *note, row);
}

uint8_t priority_of(std::string_view kind) {
  if (kind == "prep") return 90;
  if (kind == "pushback") return 60;
  if (kind == "verify") return 50;
  if (kind == "answer") return 45;
  if (kind == "recall") return 40;
  return 30;
}

void show_card(shell::App& app, const Card& card, bool keep_gap_clock) {
  if (!keep_gap_clock) {
    std::lock_guard t(live().times_mutex);
    live().last_card_at_ns = vclock::get().mono_ns();
  }
  record_card(app, card);
  meeting_assist::present(app, card, priority_of(card.kind), false);
}

std::string clip(std::string_view text, size_t max_chars) {
  const std::string t = text::trim(text);
  const size_t max = std::max<size_t>(1, max_chars);
  if (text::char_count(t) <= max) return t;
  return text::first_chars(t, max - 1) + "…";
}

std::string day_label(int64_t epoch_ms) {
  const int64_t secs = epoch_ms >= 0 ? epoch_ms / 1000 : -((-epoch_ms + 999) / 1000);
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%-d %b", &tm);
  return std::string(buf, n);
}

}  // namespace meeting_helper
