// Confirming and editing a card from a window, the voice path's carrying
// out of the card a spoken request just made, and whether a card mails
// other people.
#include "google/actions_confirm.h"

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "google/actions.h"
#include "google/actions_cards.h"
#include "storage/storage.h"

namespace actions {
namespace {

constexpr const char* kExpired = "That card has expired. Ask Nimbo again.";

bool open_to_run(const PendingAction& c) { return c.state == "proposed" || c.state == "failed"; }

// Records the outcome on the card if it is still held; the card as it now
// stands, or none when the list dropped it.
std::optional<PendingAction> settle(std::string_view id, const Result<RunResult>& outcome) {
  std::optional<PendingAction> settled;
  with_card(id, [&](PendingAction* c) {
    if (!c) return;
    if (outcome) {
      c->state = "done";
      c->result = outcome->text;
      c->link = outcome->link;
    } else {
      c->state = "failed";
      c->result = outcome.error();
    }
    settled = *c;
  });
  return settled;
}

bool non_empty_array(const nlohmann::ordered_json& holder, std::string_view key) {
  if (!holder.is_object()) return false;
  auto it = holder.find(key);
  return it != holder.end() && it->is_array() && !it->empty();
}

// The preview's lines after the first, joined with "; ".
std::string details_of(std::string_view preview) {
  std::string out;
  size_t start = preview.find('\n');
  while (start != std::string_view::npos) {
    size_t end = preview.find('\n', start + 1);
    auto line = preview.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    if (!out.empty()) out += "; ";
    out += line;
    start = end;
  }
  return out;
}

}  // namespace

Result<PendingAction> confirm(shell::App& app, std::string_view id, const std::optional<std::string>& choice,
                              std::optional<int64_t> revision) {
  // "Draft" would send: only the two words the buttons give are taken.
  if (choice && *choice != "send" && *choice != "draft") return fail("Choose Send or Save as draft.");
  enum class Step { expired, unchanged, stale, run } step = Step::expired;
  PendingAction taken;
  with_card(id, [&](PendingAction* c) {
    if (!c) return;
    taken = *c;
    if (!open_to_run(*c)) {
      step = Step::unchanged;
    } else if (revision && *revision != c->revision) {
      step = Step::stale;
    } else {
      c->state = "running";
      taken = *c;
      step = Step::run;
    }
  });
  if (step == Step::expired) return fail(kExpired);
  if (step == Step::unchanged) return taken;
  if (step == Step::stale) return fail("This card just changed -- look at it again.");

  auto db = app.state<storage::Storage>();
  Result<RunResult> outcome = db ? run(**db, Approval(taken.id, Approval::Via::tap, vclock::get().now_ms()), taken,
                                       choice)
                                 : Result<RunResult>(fail("{}", db.error()));
  auto settled = settle(id, outcome);
  if (!settled) return fail("That card has expired.");
  if (outcome)
    vlog::info("actions", "{} done: {}", settled->kind, vlog::content(settled->title));
  else
    vlog::info("actions", "{} failed: {}", settled->kind, outcome.error());
  mirror(app, *settled);
  (void)app.emit_ordered("action-changed", card_json(*settled));
  return *settled;
}

Result<PendingAction> edit(shell::App& app, std::string_view id, const nlohmann::json& change) {
  std::optional<std::string> refused;
  std::optional<PendingAction> edited;
  with_card(id, [&](PendingAction* c) {
    if (!c) {
      refused = kExpired;
      return;
    }
    if (!open_to_run(*c)) {
      refused = "This has already been done, so it can't be changed here.";
      return;
    }
    const auto before = card_json(*c);
    refused = apply_edit(*c, change);
    // Whatever changed, even before a refused field, is a new version.
    if (card_json(*c) != before) ++c->revision;
    edited = *c;
  });
  if (refused) return fail("{}", *refused);
  mirror(app, *edited);
  return *edited;
}

std::optional<std::string> confirm_by_voice(const storage::Storage& store, std::string_view id) {
  std::optional<PendingAction> taken;
  with_card(id, [&](PendingAction* c) {
    if (!c || c->state != "proposed") return;
    c->state = "running";
    taken = *c;
  });
  if (!taken) return std::nullopt;
  // A spoken e-mail is saved as a draft, never sent.
  std::optional<std::string> choice;
  if (taken->kind == "email") choice = "draft";
  auto outcome = run(store, Approval(taken->id, Approval::Via::voice, vclock::get().now_ms()), *taken, choice);
  if (!outcome) {
    vlog::info("actions", "{} failed by voice: {}", taken->kind, outcome.error());
    set_outcome(taken->id, "failed", outcome.error(), std::nullopt);
    return fmt::format("FAILED, nothing was added: {}", outcome.error());
  }
  vlog::info("actions", "{} done by voice: {}", taken->kind, vlog::content(taken->title));
  set_outcome(taken->id, "done", outcome->text, outcome->link);
  std::string note;
  if (taken->kind == "event" && !mails_guests(*taken))
    note = " Nobody was invited, so no invite email and no Meet link went out; say so.";
  return fmt::format("DONE: {} ({}). {}{}", outcome->text, taken->title, details_of(taken->preview), note);
}

bool mails_guests(const PendingAction& card) {
  if (card.kind == "event") return non_empty_array(card.payload, "attendees");
  if (card.kind != "event_move" && card.kind != "event_cancel") return false;
  auto events = card.payload.find("events");
  if (events == card.payload.end() || !events->is_array()) return false;
  for (const auto& e : *events)
    if (non_empty_array(e, "names")) return true;
  return false;
}

void set_outcome(std::string_view id, std::string_view state, std::optional<std::string> result,
                 std::optional<std::string> link) {
  with_card(id, [&](PendingAction* c) {
    if (!c) return;
    c->state = std::string(state);
    c->result = std::move(result);
    c->link = std::move(link);
  });
}

}  // namespace actions
