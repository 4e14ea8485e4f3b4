#pragma once
// The in-call helper's shared pieces: its one live state for the call being
// noted, the helper modes, the card record and how a card is recorded,
// saved and shown, the quiet toggle and the "helper-state" snapshot.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "storage/meetings/meetings.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace meeting_helper {

// One helper card; its JSON keys follow the field order.
struct Card {
  std::string kind;
  std::string title;
  std::string body;
  std::optional<std::string> say;
  std::vector<std::string> sources;
  double confidence = 0;
  int64_t at = 0;
  std::string id;
  bool streaming = false;
  std::string label;
};
jsonx::ordered_json card_json(const Card& card);

enum class HelperMode { Quiet, Subtle, Active };
// "off"/"quiet" -> Quiet, "subtle"/"memory" -> Subtle, anything else
// (blank too) -> Active; trimmed and ASCII lower-cased first.
HelperMode parse_mode(std::string_view text);
std::string_view mode_label(HelperMode mode);
// The setting meeting_helper_mode; a missing row reads as "subtle".
HelperMode mode(const storage::Storage& store);
// After onboarding, a missing or blank mode becomes "active".
void ensure_default_mode(const storage::Storage& store);

// The helper of the current call. One per process.
struct LiveState {
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> on{false};
  std::atomic<bool> quiet{false};
  std::atomic<bool> prepared{false};
  std::atomic<bool> notraised_shown{false};
  std::atomic<uint64_t> seen_lines{0};
  std::atomic<uint64_t> thinks{0};
  std::atomic<uint64_t> cards_shown{0};

  // Each behind its own lock; several are taken in the order agenda,
  // participants, prep_text, summary.
  std::mutex code_mutex, agenda_mutex, participants_mutex, prep_mutex, summary_mutex, history_mutex, times_mutex,
      predictions_mutex;
  std::optional<std::string> meeting_code;
  std::string agenda;
  std::vector<std::string> participants;
  std::string prep_text;
  std::string summary;
  std::vector<storage::Prediction> predictions;
  std::vector<Card> card_history;
  std::optional<int64_t> started_at_ns, last_think_at_ns, last_card_at_ns, last_summary_at_ns;
};
LiveState& live();

// {on, quiet, mode, agenda, participants, cards_shown, thinks}
jsonx::ordered_json helper_state(const storage::Storage& store);
// Emits "helper-state" with the snapshot (nothing without a store).
void emit_state(shell::App& app);

struct CallContext {
  std::string about;
  std::vector<std::string> with;
  std::string prep;
};
CallContext call_context();

// Starts the helper for a call: resets the live state, logs, emits
// "helper-state" and begins live assist.
void start(shell::App& app, std::string_view service, std::optional<std::string> code,
           const std::vector<std::string>& participants);
// Flips quiet; hides the card when going quiet. The new value.
bool toggle_quiet(shell::App& app);

// Keeps the card in the call's history, logs it and saves it under the
// note being written (when there is one).
void record_card(shell::App& app, const Card& card);
// Records the card and hands it to the card queue with its kind's
// priority; keep_gap_clock leaves the spacing clock alone.
void show_card(shell::App& app, const Card& card, bool keep_gap_clock);
uint8_t priority_of(std::string_view kind);

// Trimmed; more than max characters become max - 1 and "…" (max 0 counts
// as 1).
std::string clip(std::string_view text, size_t max_chars);
// "%-d %b" of the UTC date; empty when out of range.
std::string day_label(int64_t epoch_ms);

}  // namespace meeting_helper
