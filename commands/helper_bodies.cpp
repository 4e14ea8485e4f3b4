// The bodies behind the in-call helper's switches: dismissing it for the
// call, its mode, the card settings and the one-shot quick actions.
#include <algorithm>
#include <array>
#include <utility>

#include "commands/meetings.h"
#include "core/log.h"
#include "core/meeting_log.h"
#include "meetings/assist.h"
#include "meetings/card_window.h"
#include "meetings/helper.h"
#include "storage/storage.h"

namespace commands {

namespace {

// Setting writes of these bodies are not reported to the page; the reply
// reads back what the store holds.
template <class Write>
void write_quietly(std::string_view key, Write write) {
  try {
    write();
  } catch (const std::exception& e) {
    vlog::info("meeting", "could not save {}: {}", key, e.what());
  }
}

constexpr std::array<std::pair<std::string_view, meeting_assist::QuickAction>, 8> kActions = {{
    {"say", meeting_assist::QuickAction::WhatToSay},
    {"what_to_say", meeting_assist::QuickAction::WhatToSay},
    {"followups", meeting_assist::QuickAction::FollowUps},
    {"follow_ups", meeting_assist::QuickAction::FollowUps},
    {"factcheck", meeting_assist::QuickAction::FactCheck},
    {"fact_check", meeting_assist::QuickAction::FactCheck},
    {"explain", meeting_assist::QuickAction::Explain},
    {"recap", meeting_assist::QuickAction::Recap},
}};

}  // namespace

void helper_dismiss_for_call_body(shell::App& app) {
  meeting_helper::live().quiet.store(true, std::memory_order_release);
  meeting_assist::hide_card(app);
  meeting_assist::clear_queue();
  meeting_transcribe::log_meeting("helper: stopped for this call");
  meeting_helper::emit_state(app);
}

std::string set_meeting_helper_mode_body(shell::App& app, const storage::Storage& store, std::string_view mode) {
  const std::string name(meeting_helper::mode_label(meeting_helper::parse_mode(mode)));
  write_quietly("meeting_helper_mode", [&] { store.set_string_setting("meeting_helper_mode", name); });
  (void)app.emit_ordered("helper-state", meeting_helper::helper_state(store));
  return name;
}

jsonx::ordered_json get_meeting_assist_settings_body(const storage::Storage& store) {
  jsonx::ordered_json j;
  j["auto"] = store.get_bool_setting("meeting_assist_auto", true);
  j["suggest"] = store.get_bool_setting("meeting_assist_suggest", true);
  j["private"] = store.get_bool_setting("meeting_assist_private", true);
  j["opacity"] = meeting_assist::card_opacity(store);
  return j;
}

jsonx::ordered_json set_meeting_assist_settings_body(shell::App& app, const storage::Storage& store,
                                                     std::optional<bool> auto_answer, std::optional<bool> suggest,
                                                     std::optional<bool> private_cards, std::optional<int64_t> opacity) {
  if (opacity) {
    const int64_t kept = std::clamp<int64_t>(*opacity, 40, 100);
    write_quietly("helper_card_opacity", [&] { store.set_string_setting("helper_card_opacity", std::to_string(kept)); });
    (void)app.emit("helper-card-opacity", meeting_assist::card_opacity(store));
  }
  if (auto_answer) write_quietly("meeting_assist_auto", [&] { store.set_bool_setting("meeting_assist_auto", *auto_answer); });
  if (suggest) write_quietly("meeting_assist_suggest", [&] { store.set_bool_setting("meeting_assist_suggest", *suggest); });
  if (private_cards) {
    write_quietly("meeting_assist_private", [&] { store.set_bool_setting("meeting_assist_private", *private_cards); });
    meeting_assist::apply_share_protection(app);
  }
  return get_meeting_assist_settings_body(store);
}

bool meeting_assist_action_body(shell::App& app, std::string_view action) {
  auto found = std::find_if(kActions.begin(), kActions.end(), [&](const auto& a) { return a.first == action; });
  if (found == kActions.end()) return false;
  if (!meeting_assist::LIVE.load(std::memory_order_acquire)) return false;
  meeting_assist::run_on_demand(app, meeting_assist::AnswerKind::of(found->second));
  return true;
}

}  // namespace commands
