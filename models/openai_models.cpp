// The model, client time-out and reasoning effort of each purpose.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/text.h"
#include "models/backend.h"
#include "models/openai.h"

namespace openai {
namespace {

constexpr std::string_view kSol = "gpt-6-sol";
constexpr std::string_view kLuna = "gpt-6-luna";
constexpr std::string_view kNano = "gpt-5-nano";
constexpr std::string_view kTerra = "gpt-5.6-terra";

struct PurposeModel {
  std::string_view purpose;
  std::string_view model;
};

constexpr PurposeModel kPurposeTable[] = {
    {"look_explain", kSol}, {"look_pins", kSol}, {"look_scene", kSol}, {"look_scene_review", kSol},
    {"agent_fit", kLuna}, {"ask_plan", kLuna}, {"ask_route", kLuna}, {"ask_web", kLuna},
    {"booking_kind", kLuna}, {"briefing", kLuna}, {"commit_closes", kLuna}, {"day_narrative", kLuna},
    {"dictation", kLuna}, {"dictation_recheck", kLuna}, {"entity_edges", kLuna}, {"entity_merge", kLuna},
    {"episode", kLuna}, {"extraction", kLuna}, {"fact_attribution", kLuna}, {"fact_canonical", kLuna},
    {"hype", kLuna}, {"image_pick", kLuna}, {"look_picture_brief", kLuna}, {"meeting_assist", kLuna},
    {"meeting_assist_web", kLuna}, {"meeting_helper", kLuna}, {"meeting_research", kLuna},
    {"meeting_summary", kLuna}, {"meeting_verify", kLuna}, {"note_todos", kLuna}, {"prep_research", kLuna},
    {"profile", kLuna}, {"reconcile", kLuna}, {"tastes", kLuna}, {"type_check", kLuna}, {"verdict", kLuna},
    {"vocab_daily", kLuna}, {"vocab_fixes", kLuna}, {"voice", kLuna}, {"voice_check", kLuna},
    {"voice_rewrite", kLuna}, {"who_is_meant", kLuna}, {"world", kLuna},
    {"classify_mail", kNano}, {"look_answered", kNano}, {"needs_reply", kNano}, {"person_kind", kNano},
    {"progress_judge", kNano}, {"review", kNano}, {"route", kNano}, {"session_title", kNano},
    {"status_kind", kNano},
    // Everything else answers on the default, listed or not.
};

struct PurposeSeconds {
  std::string_view purpose;
  int seconds;
};
constexpr PurposeSeconds kTimeouts[] = {
    {"act_check", 10}, {"agent_fit", 10}, {"talk_addressee", 10}, {"type_check", 10},
    {"look_picture_brief", 20}, {"voice_rewrite", 20}, {"screen_read", 45},
};

struct PurposeEffort {
  std::string_view purpose;
  std::string_view effort;
};
constexpr PurposeEffort kEfforts[] = {
    {"look_answered", "minimal"}, {"route", "minimal"},
    {"agent_fit", "none"}, {"ask_plan", "none"}, {"dictation", "none"}, {"dictation_recheck", "none"},
    {"look_explain", "low"}, {"look_pins", "low"}, {"look_scene", "low"}, {"look_scene_review", "low"},
    {"meeting_summary", "low"}, {"screen_read", "low"}, {"talk_addressee", "low"}, {"type_check", "low"},
    {"vocab_daily", "low"}, {"vocab_fixes", "low"}, {"voice_check", "low"}, {"voice_rewrite", "low"},
    {"who_is_meant", "low"},
};

}  // namespace

const std::array<ModelPrice, 15> MODEL_PRICES = {{
    {"gpt-5.6-terra", 2.0, 12.0}, {"gpt-6-sol", 2.0, 10.0},   {"gpt-6.1-sol", 2.0, 10.0},
    {"gpt-6.1-terra", 1.0, 5.0},  {"gpt-6-luna", 0.1, 0.5},   {"gpt-5.6-luna", 0.2, 1.2},
    {"gpt-5-nano", 0.05, 0.4},    {"gpt-5-mini", 0.25, 2.0},  {"gpt-image-1", 5.0, 40.0},
    {"gpt-image-1.5", 5.0, 40.0}, {"gpt-5.4-nano", 0.2, 1.2}, {"gpt-6-astra", 10.0, 50.0},
    {"gpt-4o-mini", 0.15, 0.6},   {"gpt-4o", 2.5, 10.0},      {"gpt-4.1-mini", 0.4, 1.6},
}};

namespace {
// -1 until the first reading, then 0 or 1 for the rest of the run.
std::atomic<int> g_economy{-1};
}  // namespace

bool economy() {
  int on = g_economy.load(std::memory_order_acquire);
  if (on < 0) {
    const char* v = std::getenv("NIMBO_ECONOMY");
    const int read = v && text::is_valid_utf8(v) && std::string_view(v) == "1";
    // The first reading wins, also when two threads read at once.
    on = g_economy.compare_exchange_strong(on, read, std::memory_order_acq_rel) ? read : on;
  }
  return on == 1;
}

void reset_economy_for_tests() { g_economy.store(-1, std::memory_order_release); }

std::string model_for(std::string_view purpose) {
  if (purpose != "eval" && backend::own_openai_active())
    if (auto own = backend::own_model()) return *own;
  std::string_view model = kTerra;
  for (const auto& row : kPurposeTable)
    if (row.purpose == purpose) {
      model = row.model;
      break;
    }
  if (economy()) {
    if (purpose == "eval") return std::string(kNano);
    if (model == kTerra) return std::string(kLuna);
    if (model == kLuna) return std::string(kNano);
  }
  return std::string(model);
}

int timeout_for(std::string_view purpose) {
  for (const auto& row : kTimeouts)
    if (row.purpose == purpose) return row.seconds;
  return 180;
}

std::optional<std::string> reasoning_effort_for(std::string_view purpose) {
  for (const auto& row : kEfforts)
    if (row.purpose == purpose) return std::string(row.effort);
  return std::nullopt;
}

std::string routing_summary() {
  return economy() ? "model routing: ECONOMY -- every purpose one model down; judge on nano"
                   : "model routing: full -- identical in every build; staging and production use the same models "
                     "per purpose";
}

}  // namespace openai
