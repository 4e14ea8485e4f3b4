// The periodic initiative pass: items back from "later", corrected contact
// names carried into the drafts, the one-time nudge redo, at most one nudge
// on an overdue promise, then replies to clashing invites.
#include <fmt/format.h>

#include "core/action_cards.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/initiative.h"
#include "loops/initiative_inner.h"
#include "loops/tasks.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace initiative {
namespace {

constexpr int64_t kThirtyMinutesMs = 1'800'000;
constexpr int64_t kSevenDaysMs = 604'800'000;
constexpr int64_t kThreeDaysMs = 259'200'000;
constexpr int64_t kThirtyDaysMs = 2'592'000'000;

// Fills the address into the contact's address-less e-mail drafts.
void fill_addresses(const storage::Storage& store, std::string_view contact, const std::string& address, int64_t now) {
  for (auto& [id, action] : storage::ready_without_address(store, contact)) {
    (void)id;
    nlohmann::ordered_json card = action;
    card["payload"]["to"] = nlohmann::ordered_json::array({address});
    if (card["payload"].contains("subject") && card["payload"]["subject"].is_string())
      card["title"] = fmt::format("Email to {} · {}", address, card["payload"]["subject"].get<std::string>());
    if (!card.contains("id") || !card["id"].is_string()) continue;
    storage::ready_mirror_action(store, card["id"].get<std::string>(), card, std::nullopt, now);
    // An open card shows the address too, when the stored JSON still reads
    // as a card.
    if (auto read = actions::read_card(nlohmann::json(card))) actions::replace_proposed(std::move(*read));
  }
}

// When the loop is due: its deadline, else its label read from its
// creation, else three days after creation.
int64_t due_of(const storage::Task& t) {
  if (t.deadline_ts) return *t.deadline_ts;
  if (t.deadline_label)
    if (auto at = tasks::resolve_deadline_phrase(*t.deadline_label, t.created_at)) return *at;
  return t.created_at + kThreeDaysMs;
}

}  // namespace

void nudges(shell::App& app) {
  auto store_ptr = app.state_or_fatal<storage::Storage>();
  const storage::Storage& store = *store_ptr;
  // 1
  if (!detail::switched_on(store)) return;
  // 2
  const int64_t now = vclock::get().now_ms();
  for (const auto& item : storage::ready_due_again(store, now)) {
    if (item.chat_id) notch_info(app, item.title, "Back, as you asked · tap to review", *item.chat_id, item.id);
    (void)app.emit("ready-changed");
  }
  // 3
  {
    const int64_t at = vclock::get().now_ms();
    auto renames = storage::repair_call_contact_scripts(store, at);
    for (const auto& r : renames) {
      storage::ready_rename_contact(store, r.old_contact, r.new_contact, at);
      if (auto address = email_address_for(store, r.new_contact, std::nullopt, at))
        fill_addresses(store, r.new_contact, *address, at);
      vlog::info("initiative", "{} is {} on their loops now", vlog::content(r.old_contact),
                 vlog::content(r.new_contact));
    }
    if (!renames.empty()) {
      (void)app.emit("tasks-changed");
      (void)app.emit("ready-changed");
      (void)app.emit("chats-changed");
    }
  }
  // 4: with the time of step 2.
  for (const auto& replaced : storage::redo_nudges_before_channels_once(store, now)) {
    if (replaced.action_id) actions::cancel_pending_of(app, *replaced.action_id);
    if (replaced.chat_id && !replaced.chat_id->empty()) storage::delete_chat(store, *replaced.chat_id);
    (void)app.emit("ready-changed");
    (void)app.emit("chats-changed");
  }
  // 5
  {
    const int64_t at = vclock::get().now_ms();
    for (const auto& t : storage::list_tasks(store)) {
      if (t.kind != "followup" || t.status != "open") continue;
      if (t.snoozed_until && *t.snoozed_until > at) continue;
      if (!t.contact || text::trim(*t.contact).empty()) continue;
      const int64_t due = due_of(t);
      if (!(due <= at - kThirtyMinutesMs && due >= at - kSevenDaysMs)) continue;
      const std::string key = fmt::format("nudge:{}", t.id);
      if (storage::ready_exists(store, key)) continue;
      if (storage::ready_dismissals(store, "nudge", *t.contact, at - kThirtyDaysMs) >= 2) {
        storage::mark_ready_skipped(store, "nudge", key, at);
        continue;
      }
      draft_promise_nudge(app, store, t, *t.contact, key);
      break;
    }
  }
  // 6
  draft_clash_reply(app, store);
}

}  // namespace initiative
